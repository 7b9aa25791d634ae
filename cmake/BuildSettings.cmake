# The build's configured values: every built-in secret and agreed constant lives
# here, overridable with -D at configure time, and reaches the code only through
# the generated header <BuildSettings.h>. Values written with one set of
# settings can only be read by a build with the same values.
#
# acc_setting(NAME value "doc"): a string setting, ACC_<NAME> in the header.
macro(acc_setting name value doc)
  set(ACC_${name} "${value}" CACHE STRING "${doc}")
  string(APPEND ACC_SETTINGS_BODY "// ${doc}\n#define ACC_${name} \"${ACC_${name}}\"\n")
endmacro()
# acc_setting_u32(NAME value "doc"): an unsigned 32-bit number.
macro(acc_setting_u32 name value doc)
  set(ACC_${name} "${value}" CACHE STRING "${doc}")
  string(APPEND ACC_SETTINGS_BODY "// ${doc}\n#define ACC_${name} ${ACC_${name}}u\n")
endmacro()

set(ACC_SETTINGS_BODY "")


configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
