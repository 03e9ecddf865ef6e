# The RAR extraction library: the imported target Unrar::unrar, with the define its header
# needs on this platform.
find_path(UNRAR_INCLUDE_DIR dll.hpp PATH_SUFFIXES unrar libunrar)
find_library(UNRAR_LIBRARY NAMES unrar)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Unrar REQUIRED_VARS UNRAR_LIBRARY UNRAR_INCLUDE_DIR)
if(Unrar_FOUND AND NOT TARGET Unrar::unrar)
  add_library(Unrar::unrar UNKNOWN IMPORTED)
  set_target_properties(Unrar::unrar PROPERTIES
    IMPORTED_LOCATION "${UNRAR_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${UNRAR_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS _UNIX)
endif()
mark_as_advanced(UNRAR_INCLUDE_DIR UNRAR_LIBRARY)
