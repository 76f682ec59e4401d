#pragma once
// The product's version: the module's version resource and the About page
// both take it from here, so what the page shows is what the file says.
// Plain definitions only: the resource compiler reads this file too.

#define PRODUCT_VERSION_MAJOR 1
#define PRODUCT_VERSION_MINOR 0
#define PRODUCT_VERSION_BUILD 0
#define PRODUCT_VERSION_REVISION 312

#define PRODUCT_VERSION_TEXT_OF(a, b, c, d) #a "." #b "." #c "." #d
#define PRODUCT_VERSION_TEXT_EXPANDED(a, b, c, d) PRODUCT_VERSION_TEXT_OF(a, b, c, d)
// "1.0.0.312"
#define PRODUCT_VERSION_TEXT                                                                  \
    PRODUCT_VERSION_TEXT_EXPANDED(PRODUCT_VERSION_MAJOR, PRODUCT_VERSION_MINOR, PRODUCT_VERSION_BUILD, \
                                  PRODUCT_VERSION_REVISION)
