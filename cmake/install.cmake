# What `cmake --install` puts where, and the Debian package that CPack builds of it.
include(GNUInstallDirs)

set(TARVIK_MAINTAINER "Tarvik developers <tarvik@example.org>" CACHE STRING "The package's maintainer")
set(TARVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarvik)

foreach(program tarvik tarvik-sim tarvik-capture)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages and the Debian changelog go compressed, without a time stamp in the gzip header.
find_program(GZIP gzip REQUIRED)
set(compressed)
foreach(page tarvik.1 tarvik-sim.1 tarvik-capture.1 tarvik-mdf.5 tarvik-rig.5)
  string(REGEX REPLACE ".*\\." "" section ${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND compressed ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tarvik_docs ALL DEPENDS ${compressed} ${changelog})

install(FILES packaging/copyright docs/rig-format.md DESTINATION ${TARVIK_DOC_DIR})
install(FILES ${changelog} DESTINATION ${TARVIK_DOC_DIR})
install(FILES examples/NV2200FD.mdf examples/SV73A100.mdf DESTINATION ${TARVIK_DOC_DIR}/examples)
install(DIRECTORY examples/lab DESTINATION ${TARVIK_DOC_DIR}/examples)
# The Ansible collection tarvik.scsi where ansible-core looks for collections by default; the tests
# (sanity and playbook tests) and what Python leaves behind stay out.
install(DIRECTORY ansible/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/tarvik/scsi
        PATTERN "tests" EXCLUDE PATTERN "__pycache__" EXCLUDE PATTERN "*.tar.gz" EXCLUDE)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVIK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and set the mode pages of SCSI disks from MDF files")
# The extended description, after the summary line.
set(CPACK_PACKAGE_DESCRIPTION "tarvik reads and sets the SCSI mode pages of a host's disks through the SCSI
generic driver, from one MDF file per drive model. tarvik-capture copies the
drives into a rig file (it only reads), writes MDF files to start from and
plans what a pass would change; tarvik-sim runs tarvik on such a rig, to
rehearse a rollout before it is applied.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# tarvik and tarvik-capture are linked statically; tarvik-sim needs what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
