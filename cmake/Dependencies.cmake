# Third-party libraries. Windows: zlib from Debian's mingw package, libbz2 and
# OpenSSL libcrypto cross-built by scripts/setup into the dependency cache.
# Native: Debian's own development packages.

set(ACC_DEPS "$ENV{HOME}/.cache/dialup-accel/v2/deps" CACHE PATH "Dependency cache of scripts/setup")
find_program(ACC_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ACC_PYTHON)
  set(ACC_PYTHON /usr/bin/python3)
endif()

# GoogleTest from Debian's sources, built with each configuration's compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(ACC_WINDOWS)
  add_library(acc_zlib STATIC IMPORTED GLOBAL)
  set_target_properties(acc_zlib PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)

  add_library(acc_bz2 STATIC IMPORTED GLOBAL)
  set_target_properties(acc_bz2 PROPERTIES
    IMPORTED_LOCATION ${ACC_DEPS}/bzip2/lib/libbz2.a
    INTERFACE_INCLUDE_DIRECTORIES ${ACC_DEPS}/bzip2/include)

  find_file(ACC_CRYPTO_LIB libcrypto.a PATHS ${ACC_DEPS}/openssl/lib64 ${ACC_DEPS}/openssl/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ACC_CRYPTO_LIB)
    message(FATAL_ERROR "libcrypto.a not found in ${ACC_DEPS}/openssl: run scripts/setup")
  endif()
  add_library(acc_crypto STATIC IMPORTED GLOBAL)
  set_target_properties(acc_crypto PROPERTIES
    IMPORTED_LOCATION ${ACC_CRYPTO_LIB}
    INTERFACE_INCLUDE_DIRECTORIES ${ACC_DEPS}/openssl/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
else()
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(acc_zlib INTERFACE IMPORTED GLOBAL)
  target_link_libraries(acc_zlib INTERFACE ZLIB::ZLIB)
  add_library(acc_bz2 INTERFACE IMPORTED GLOBAL)
  target_link_libraries(acc_bz2 INTERFACE BZip2::BZip2)
  add_library(acc_crypto INTERFACE IMPORTED GLOBAL)
  target_link_libraries(acc_crypto INTERFACE OpenSSL::Crypto)
endif()
