# find_package that stops with the Debian package to install when the library is
# missing, so a failed configure says what to do rather than which CMake file it
# could not find.
#
#   quillon_find(<package> [<find_package arguments>...]
#                DEBIAN <package names> FOR <what needs it>)
function(quillon_find name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOR" "DEBIAN")
  find_package(${name} ${arg_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${name}_FOUND)
    list(JOIN arg_DEBIAN " " packages)
    message(FATAL_ERROR
      "${arg_FOR} needs ${name}, which was not found.\n"
      "On Debian install it with: sudo apt-get install ${packages}")
  endif()
endfunction()
