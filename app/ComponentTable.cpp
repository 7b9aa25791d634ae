// The components the executable serves through its "GetComponent" export.
#include "app/ComponentTable.h"

#include "client/component/K4Component.h"
#include "framework/Logger.h"
#include "framework/K4PropertiesManager.h"
#include "framework/TransactionManager.h"

namespace {

const ComponentRegistration kProgramComponents[] = {
    {"RCOM_log", &Get_RCOM_log_Component},
    {"RCOM_pm", &Get_RCOM_pm_Component},
    {"RCOM_tm", &Get_RCOM_tm_Component},
    {"RCOM_k4", &Get_RCOM_k4_Component},
};

}  // namespace

void RegisterProgramComponents() {
    // The loop follows the table's size, so a new row is registered without a change here.
    for (const ComponentRegistration& row : kProgramComponents) RegisterBuiltInComponent(row.name, row.get);
}
