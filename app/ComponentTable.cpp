// The components the executable serves through its "GetComponent" export. A
// component that is built replaces its stand-in in this table.
#include "app/ComponentTable.h"

#include "app/StandInComponent.h"
#include "framework/Logger.h"
#include "framework/K4PropertiesManager.h"
#include "framework/TransactionManager.h"

namespace {

const ComponentRegistration kProgramComponents[] = {
    {"RCOM_log", &Get_RCOM_log_Component},
    {"RCOM_pm", &Get_RCOM_pm_Component},
    {"RCOM_tm", &Get_RCOM_tm_Component},
    {"RCOM_k4", &GetBuiltInComponent<CStandInComponent<2>>},   // the accelerator component
};

}  // namespace

void RegisterProgramComponents() {
    for (const ComponentRegistration& row : kProgramComponents) RegisterBuiltInComponent(row.name, row.get);
}
