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

# Engine log ("dwl.lg") key material. The unwrap key (pieces 1-4) and IV (pieces 5-6),
# each piece stored least significant byte first, decipher the two records below;
# the first yields the text appended to the user name before hashing, the second the
# log cipher's IV. Logs are readable only by builds with the same values.
acc_setting_u32(LOG_UNWRAP_PIECE1 0x297A1507 "engine log unwrap key, piece 1")
acc_setting_u32(LOG_UNWRAP_PIECE2 0x078E613D "engine log unwrap key, piece 2")
acc_setting_u32(LOG_UNWRAP_PIECE3 0xF89215F9 "engine log unwrap key, piece 3")
acc_setting_u32(LOG_UNWRAP_PIECE4 0x95F26CB1 "engine log unwrap key, piece 4")
acc_setting_u32(LOG_UNWRAP_PIECE5 0x6CAE6361 "engine log unwrap IV, piece 1")
acc_setting_u32(LOG_UNWRAP_PIECE6 0xF8896530 "engine log unwrap IV, piece 2")
acc_setting(LOG_KEY_MATERIAL "a05Fy1ZrbRyWFnUBPskG/8g0RVdMW1n1X14WCrwamidH9ibkFCvoo9n5mruiHLkg" "engine log key material (Base64 record, 64 characters)")
acc_setting(LOG_KEY_TEXT "2wzB/ksxi9vKbldwgiF5iXlVQYixCSi8" "engine log IV record (Base64, 32 characters)")
# Tunnel handshake: the client's Hello carries the first, the server's HelloAck the second.
acc_setting_u32(TUNNEL_HELLO_CONSTANT 0x4B7A3E91 "Handshake constant of every Hello (agreed with the accelerator server)")
acc_setting_u32(TUNNEL_HELLOACK_CONSTANT 0xA61C5D07 "Handshake constant the server's HelloAck must carry")

# The framework's fixed DES keys (16 hex digits, odd parity, not weak): the service
# key (transaction bodies, the machine's global id) and the cookie key. Files and
# registry values written with them can only be read with the same values.
acc_setting(FRAMEWORK_SERVICE_KEY "5D2A7C1F9B346E80" "DES service key of the framework's cipher")
acc_setting(FRAMEWORK_COOKIE_KEY "3E8A51C7D3684AF4" "DES cookie key of the framework's cipher")
# Salt before the machine's global id in its registry value (5 characters); ids
# written earlier can only be read back with the same value.
acc_setting(FRAMEWORK_GLOBALID_SALT "K4gid" "Salt of the global id kept in the registry")

# The launcher's hand-over: the first command-line token the launcher gives (11
# characters) and the token that selects the file-conversion mode (14 characters).
# They route the start, they do not authenticate: the launcher stand-in and any
# real launcher are built with the same values.
acc_setting(LAUNCHER_ACCESS_CODE "Kx7Lq2Vb9Rw" "Launcher access code (first command-line token)")
acc_setting(CONVERSION_ACCESS_CODE "Cv4Tz8Np1Hs6Jm" "Access code of the file-conversion mode")
# The fixed cookie of every transaction's session header (9 characters, agreed with
# the transaction server).
acc_setting(TRANSACTION_SESSION_COOKIE "k4sess309" "Cookie of the transactions' session header")

# The host whose reachability tells the accelerator component that a LAN is up
# where the system cannot say so directly.
acc_setting(REACHABILITY_TEST_HOST "www.driftwell.net" "Host probed to detect a LAN connection")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
