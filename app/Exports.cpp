// The executable's exports beside "GetComponent": one get function per built-in
// component, each answering through the registration table.
#include "framework/RComObject.h"

#define EXPORT_BUILT_IN(name) \
    extern "C" __declspec(dllexport) IComponent* Get_##name##_Component() { return GetComponent(#name); }

EXPORT_BUILT_IN(RCOM_log)
EXPORT_BUILT_IN(RCOM_pm)
EXPORT_BUILT_IN(RCOM_tm)
EXPORT_BUILT_IN(RCOM_k4)
