#pragma once
// The dialog and title string of the property-page tests.
#define IDD_TEST_PAGE 900
#define IDC_TEST_EDIT 901
#define IDS_TEST_PAGE_TITLE 902
