# Writes OUT, the identifier of the database state's build: a digest of the files in SOURCES
# (by name, in name order), so that it changes with every change to the code of the state.
list(SORT SOURCES)
set(digests "")
foreach(file IN LISTS SOURCES)
  file(SHA256 "${file}" digest)
  get_filename_component(name "${file}" NAME)
  string(APPEND digests "${name} ${digest}\n")
endforeach()
string(SHA256 id "${digests}")
set(text "// Made by cmake/state_build_id.cmake from the code of the database state.\n#define EW_DB_STATE_BUILD \"${id}\"\n")
# Written only when it changes, so that an unchanged identifier rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
