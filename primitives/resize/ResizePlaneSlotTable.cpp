#include "dispatch/NotYetAvailable.h"
#include "resize/ResizePlane.h"

PRIM_NOT_YET_AVAILABLE_TABLE(ResizePlane);
