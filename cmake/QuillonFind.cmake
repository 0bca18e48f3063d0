# find_package that stops with the Debian package to install when the library is
# missing, so a failed configure says what to do rather than which CMake file it
# could not find. A macro, so what find_package sets stays in the caller's scope.
#
#   quillon_find(<package> [<find_package arguments>...]
#                DEBIAN <package names> FOR <what needs it>)
macro(quillon_find _qf_name)
  cmake_parse_arguments(_qf "" "FOR" "DEBIAN" ${ARGN})
  find_package(${_qf_name} ${_qf_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${_qf_name}_FOUND)
    list(JOIN _qf_DEBIAN " " _qf_packages)
    message(FATAL_ERROR
      "${_qf_FOR} needs ${_qf_name}, which was not found.\n"
      "On Debian install it with: sudo apt-get install ${_qf_packages}")
  endif()
endmacro()
