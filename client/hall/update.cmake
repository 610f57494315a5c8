# Version check, downloads and updater signatures.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# The updater signing key pair of this build's reference deployment. The private half is made once per
# build folder (0600, never in the source tree) and zvserver copies it into a new data folder; the
# public half becomes the client's built-in trusted key. ZV_UPDATER_PUBLIC_KEY (hex) replaces both.
set(ZV_UPDATER_PUBLIC_KEY "" CACHE STRING "Trusted updater signing key built into the client (64 hex digits)")
set(_zv_key_dir ${CMAKE_BINARY_DIR}/deployment-key)
set(_zv_private ${_zv_key_dir}/updater-signing.pem)
set(_zv_public "${ZV_UPDATER_PUBLIC_KEY}")
if(NOT _zv_public)
  find_program(ZV_OPENSSL_TOOL openssl)
  if(NOT EXISTS ${_zv_private} AND ZV_OPENSSL_TOOL)
    file(MAKE_DIRECTORY ${_zv_key_dir})
    file(CHMOD ${_zv_key_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${ZV_OPENSSL_TOOL} genpkey -algorithm ED25519 -out ${_zv_private}
                    RESULT_VARIABLE _zv_rc OUTPUT_QUIET ERROR_QUIET)
    if(EXISTS ${_zv_private})
      file(CHMOD ${_zv_private} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
  endif()
  if(EXISTS ${_zv_private} AND ZV_OPENSSL_TOOL)
    execute_process(COMMAND ${ZV_OPENSSL_TOOL} pkey -in ${_zv_private} -pubout -outform DER
                            -out ${_zv_key_dir}/updater-signing.pub.der
                    RESULT_VARIABLE _zv_rc OUTPUT_QUIET ERROR_QUIET)
    if(EXISTS ${_zv_key_dir}/updater-signing.pub.der)
      file(READ ${_zv_key_dir}/updater-signing.pub.der _zv_der HEX)
      string(LENGTH "${_zv_der}" _zv_len)
      if(_zv_len EQUAL 88)  # 12 bytes of key info, then the 32-byte key
        string(SUBSTRING "${_zv_der}" 24 64 _zv_public)
      endif()
    endif()
  endif()
  if(NOT _zv_public)
    message(WARNING "no updater signing key: the client trusts no updater until Version.xml names a key")
  endif()
endif()
if(ZV_UPDATER_PUBLIC_KEY)
  set(_zv_private "")  # the deployment keeps its private key elsewhere
endif()
set(ZV_UPDATER_PRIVATE_KEY_FILE "${_zv_private}" CACHE INTERNAL "")
set(ZV_UPDATER_BUILTIN_KEY "${_zv_public}" CACHE INTERNAL "")

add_library(zvupdatesign STATIC UpdateSignature.cpp)
target_include_directories(zvupdatesign PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zvupdatesign PUBLIC OpenSSL::Crypto)
set_source_files_properties(UpdateSignature.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZV_UPDATER_DEFAULT_KEY=\"${_zv_public}\"")

# without widgets
add_library(zvupdate STATIC HttpClient.cpp VersionCheck.cpp)
target_link_libraries(zvupdate PUBLIC zvupdatesign zvplatform PkgConfig::CURL)

add_library(zvupdateui STATIC DownloadWindow.cpp)
target_link_libraries(zvupdateui PUBLIC zvupdate Qt6::Widgets)
set_target_properties(zvupdatesign zvupdate PROPERTIES AUTOMOC OFF)
