# Installation layout and packages. One folder per program, its settings file
# beside the executable (the program looks for it there):
#   Linux:   /opt/nimbrel/{Nimbrel,nimbrel-replay,Nimbrel.ini,doc/}, the systemd
#            unit, the logrotate snippet and /var/log/nimbrel; CPack builds a .deb.
#   Windows: Nimbrel/{Nimbrel.exe,Nimbrel.ini}, Corvane/{Corvane.exe,Corvane.ini},
#            docs/, README-Windows.txt; CPack builds a .zip.
set(NBL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(NBL_DOCS
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/admin.md
  ${PROJECT_SOURCE_DIR}/docs/running.md
  ${PROJECT_SOURCE_DIR}/docs/architecture.md
  ${PROJECT_SOURCE_DIR}/docs/decisions.md
  ${PROJECT_SOURCE_DIR}/docs/corvane.md)

set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR "Nimbrel")
set(CPACK_PACKAGE_CONTACT "Nimbrel maintainers <nimbrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Passive SMB2 file-access auditor for file servers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS Nimbrel RUNTIME DESTINATION Nimbrel)
  install(FILES ${NBL_PACKAGING}/windows/Nimbrel.ini DESTINATION Nimbrel)
  if(TARGET Corvane)
    install(TARGETS Corvane RUNTIME DESTINATION Corvane)
    install(FILES ${NBL_PACKAGING}/windows/Corvane.ini DESTINATION Corvane)
  endif()
  install(FILES ${NBL_DOCS} DESTINATION docs)
  install(FILES ${NBL_PACKAGING}/windows/README-Windows.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME nimbrel-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/nimbrel CACHE PATH "Install folder" FORCE)
  endif()
  install(TARGETS Nimbrel RUNTIME DESTINATION .)
  install(FILES ${NBL_PACKAGING}/linux/Nimbrel.ini DESTINATION .)
  install(FILES ${NBL_DOCS} DESTINATION doc)
  # Outside the program's folder: where systemd, logrotate and the logs are.
  install(FILES ${NBL_PACKAGING}/linux/nimbrel.service DESTINATION /lib/systemd/system)
  install(FILES ${NBL_PACKAGING}/linux/nimbrel.logrotate DESTINATION /etc/logrotate.d
          RENAME nimbrel)
  install(DIRECTORY DESTINATION /var/log/nimbrel
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/nimbrel)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # The C and C++ libraries and libpcap from what the executables link;
  # smbstatus (package samba) and testparm (samba-common-bin) are run by name;
  # OpenSSL is loaded for a TLS sink (dlopen), so it is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(NBL_DEB_DEPENDS "samba, samba-common-bin")
  if(NBL_LIBSSL_NAME STREQUAL "libssl.so.3")
    string(APPEND NBL_DEB_DEPENDS ", libssl3")
  elseif(NBL_LIBSSL_NAME STREQUAL "libssl.so.1.1")
    string(APPEND NBL_DEB_DEPENDS ", libssl1.1")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${NBL_DEB_DEPENDS}")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${NBL_PACKAGING}/linux/conffiles ${NBL_PACKAGING}/linux/postinst
      ${NBL_PACKAGING}/linux/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
