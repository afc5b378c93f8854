# The Ed25519 public key update builds are signed for. A release build sets
# TAL_UPDATE_PUBKEY to the publisher's key (made offline with
# "--gen-update-key"). Left empty, the build uses a test key pair that
# openssl makes once in this build tree; its private half never enters the
# source tree, so no build accepts updates signed by a key anyone can read.
set(TAL_UPDATE_PUBKEY "" CACHE STRING "Ed25519 public key (64 hex) of the update signer; empty: a test key pair made in the build tree")

if(TAL_UPDATE_PUBKEY STREQUAL "")
  find_program(TAL_OPENSSL_CLI openssl REQUIRED)
  set(TAL_UPDATE_TEST_KEY "${PROJECT_BINARY_DIR}/test-keys/update_signing_key.pem" CACHE INTERNAL "The private half of the build-tree update test key")
  set(_tal_update_pub_der "${PROJECT_BINARY_DIR}/test-keys/update_signing_key.pub.der")
  if(NOT EXISTS "${TAL_UPDATE_TEST_KEY}")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/test-keys")
    execute_process(COMMAND "${TAL_OPENSSL_CLI}" genpkey -algorithm ed25519 -out "${TAL_UPDATE_TEST_KEY}"
                    RESULT_VARIABLE _tal_rc ERROR_VARIABLE _tal_err)
    if(NOT _tal_rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the update test key: ${_tal_err}")
    endif()
    file(CHMOD "${TAL_UPDATE_TEST_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(COMMAND "${TAL_OPENSSL_CLI}" pkey -in "${TAL_UPDATE_TEST_KEY}" -pubout -outform DER -out "${_tal_update_pub_der}"
                  RESULT_VARIABLE _tal_rc ERROR_VARIABLE _tal_err)
  if(NOT _tal_rc EQUAL 0)
    message(FATAL_ERROR "openssl could not read the update test key: ${_tal_err}")
  endif()
  # SubjectPublicKeyInfo of Ed25519: a 12-byte header, then the 32-byte key.
  file(READ "${_tal_update_pub_der}" _tal_der_hex HEX)
  string(SUBSTRING "${_tal_der_hex}" 24 64 TAL_UPDATE_PUBKEY_HEX)
  set(TAL_UPDATE_KEY_IS_TEST_KEY true)
  message(STATUS "Update key: the build-tree test key pair (set TAL_UPDATE_PUBKEY for a release)")
else()
  if(NOT TAL_UPDATE_PUBKEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "TAL_UPDATE_PUBKEY must be 64 hex digits")
  endif()
  string(LENGTH "${TAL_UPDATE_PUBKEY}" _tal_len)
  if(NOT _tal_len EQUAL 64)
    message(FATAL_ERROR "TAL_UPDATE_PUBKEY must be 64 hex digits")
  endif()
  set(TAL_UPDATE_PUBKEY_HEX "${TAL_UPDATE_PUBKEY}")
  set(TAL_UPDATE_TEST_KEY "" CACHE INTERNAL "")
  set(TAL_UPDATE_KEY_IS_TEST_KEY false)
endif()
