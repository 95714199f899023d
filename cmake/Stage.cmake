# Development pieces of the staged tree: settings file (kept once it exists)
# and a certificate set made once with the openssl command.
set(STAGE_INI ${LUMORA_STAGE_DIR}/SvcLumoraSiTef.ini)
if(NOT EXISTS ${STAGE_INI})
  file(WRITE ${STAGE_INI} "[sitef]\r\nserver_port=8443\r\nprinter=\r\npdv_number=1\r\nqrcode_on_pinpad=0\r\n")
endif()

set(CERT_DIR ${LUMORA_STAGE_DIR}/Certificado)
if(NOT EXISTS ${CERT_DIR}/server_cert.pem)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-certs.sh ${CERT_DIR}
                  RESULT_VARIABLE cert_rc OUTPUT_QUIET ERROR_VARIABLE cert_err)
  if(NOT cert_rc EQUAL 0)
    message(FATAL_ERROR "Could not create the development certificates: ${cert_err}")
  endif()
endif()

# cmake --install lays out the same tree under its prefix; settings and
# certificates already present there are kept.
install(DIRECTORY DESTINATION Log)
install(DIRECTORY DESTINATION TEF)
install(DIRECTORY DESTINATION Impressao)
install(DIRECTORY DESTINATION dll)
# file(INSTALL) puts DESTDIR in front of its destination itself.
install(CODE "
  set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  if(NOT EXISTS \"\${dest}/SvcLumoraSiTef.ini\")
    file(INSTALL \"${STAGE_INI}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
  endif()
  if(NOT EXISTS \"\${dest}/Certificado/server_cert.pem\")
    file(INSTALL \"${CERT_DIR}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
  endif()
")
