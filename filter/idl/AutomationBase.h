#pragma once
// What widl's header of the encoder's interfaces includes for AutomationBase.idl:
// the system's own declarations of the automation types, IUnknown and IDispatch.
#include <windows.h>
#include <oaidl.h>
