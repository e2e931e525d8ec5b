# The user unit, the ufw profile and the firewalld service, the package's documents, and the Debian package itself (CPack, DEB). Build the
# package with scripts/package, which configures a tree with QUILLMOTE_PACKAGE=ON and prefix /usr.
set(QUILLMOTE_PACKAGE_NAME quillmote-companion)

# The user unit runs the installed quillmote.
set(QUILLMOTE_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmote.service.in ${CMAKE_BINARY_DIR}/packaging/quillmote.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmote.service DESTINATION lib/systemd/user)

# ufw reads its profiles from /etc; an install under another prefix keeps the file inside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ufw_profiles /etc/ufw/applications.d)
else()
  set(ufw_profiles ${CMAKE_INSTALL_SYSCONFDIR}/ufw/applications.d)
endif()
# Both carry the port (Wire::port).
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmote.ufw.in ${CMAKE_BINARY_DIR}/packaging/quillmote.ufw @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmote.firewalld.xml.in ${CMAKE_BINARY_DIR}/packaging/quillmote.firewalld.xml
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmote.ufw DESTINATION ${ufw_profiles} RENAME quillmote)
# firewalld's service definitions from packages live under lib/firewalld/services (those in /etc override
# them). Neither firewall is told to use its file: the user enables one.
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmote.firewalld.xml DESTINATION lib/firewalld/services
        RENAME quillmote.xml)

# The package says which Debian release it is built for, as Debian's own backports do: 0.1.0~deb12 on Debian 12,
# 0.1.0~deb13 on Debian 13 (the programs' --version stays the project's). A package built on 13 needs 13's
# libraries, so the file name must tell the two apart.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-release suffix OUTPUT_VARIABLE QUILLMOTE_DEBIAN_SUFFIX
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUILLMOTE_PACKAGE_VERSION ${PROJECT_VERSION}~${QUILLMOTE_DEBIAN_SUFFIX})

if(NOT QUILLMOTE_PACKAGE)
  return()
endif()

# Debian's documents: the copyright file and the compressed changelog (changelog.gz: the version has no Debian
# revision, so this is a native package).
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${QUILLMOTE_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc_dir})

# The maintainer scripts: the port reservation, written on the machine the package is installed on.
set(QUILLMOTE_DROPIN /etc/sysctl.d/60-quillmote.conf)
set(QUILLMOTE_RESERVE_SCRIPT ${CMAKE_INSTALL_FULL_LIBDIR}/quillmote/reserve-port.sh)
file(READ ${PROJECT_SOURCE_DIR}/resources/sysctl/reserve-port.sh QUILLMOTE_RESERVE_SCRIPT_TEXT)
string(STRIP "${QUILLMOTE_RESERVE_SCRIPT_TEXT}" QUILLMOTE_RESERVE_SCRIPT_TEXT)
set(control ${CMAKE_BINARY_DIR}/packaging/control)
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${control}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()
file(WRITE ${control}/conffiles "${ufw_profiles}/quillmote\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLMOTE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${QUILLMOTE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmote Companion")
set(CPACK_PACKAGE_CONTACT "Quillmote Companion maintainers <quillmote@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive DaVinci Resolve from the Quillmote tablet app")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillmote Companion runs on the computer where DaVinci Resolve runs and lets
the Quillmote tablet app drive Resolve: transport and editing keys, the Edit
menu's Ripple Overwrite, and Resolve's scripting for page changes, jogging
and status. The tablet pairs by scanning a QR code in the companion's window
and talks to it over TCP port ${QUILLMOTE_PORT}, every request sealed with AES-256-GCM.

This package holds the window (quillmote-companion), the command-line tool
and user service (quillmote), their man pages and the desktop entry.")
# The libraries of the programs and of the desktop modules they load at run time (dpkg-shlibdeps sees every ELF
# file of the package), plus what is loaded without being linked: the Resolve script's interpreter and a font
# for the window's text. Qt's xcb platform plugin comes with libqt6gui6, which the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, fonts-dejavu-core")
# The tablet finds the host by its .local name, which only a running avahi-daemon answers; the keyring and
# the accessibility bus are the desktop's, usually there already.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, at-spi2-core, ufw")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${control}/postinst;${control}/postrm;${control}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
