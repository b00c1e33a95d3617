# cmake -DPROGRAM=<program> -DSTAMP=<file> -DOBJCOPY=<objcopy> -P CodeStamp.cmake
# Writes into STAMP a hash of what PROGRAM loads (its sections without the debug information,
# the symbol table and the build-id), and leaves STAMP as it is when the hash is the one it
# holds. What a build-time program made is made again only when the stamp changes: relinked
# after a header was only touched, or after an edit that moved lines but no code, the program
# does what it did, and remaking the word databases and recording the help videos again cost
# about 20 s of processor time in every such rebuild.
set(code "${STAMP}.code")
execute_process(
  COMMAND "${OBJCOPY}" --strip-all --remove-section=.note.gnu.build-id "${PROGRAM}" "${code}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${code}")
  message(FATAL_ERROR "Could not read the code of ${PROGRAM}")
endif()
file(SHA256 "${code}" hash)
file(REMOVE "${code}")
set(held "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" held)
endif()
if(NOT held STREQUAL hash)
  file(WRITE "${STAMP}" "${hash}")
endif()
