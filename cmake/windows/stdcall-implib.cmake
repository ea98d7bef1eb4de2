# Writes the import library of a 32-bit DLL whose exports are __stdcall and
# plain-named. The library that the linker writes names its symbols after the
# plain exports (_qel900_init), while a C caller compiled with the header asks
# for the decorated one (_qel900_init@16). This script finds each decoration in
# the DLL's symbol table and lets dlltool write a library that maps the
# decorated symbol to the plain export, as the import libraries of Windows do.
#
#   cmake -DNM=... -DDLLTOOL=... -DDEF=plain.def -DDLL=x.dll -DIMPLIB=x.lib
#         -P stdcall-implib.cmake
#
# An export without a decorated symbol is not __stdcall, and fails the build.

foreach(var NM DLLTOOL DEF DLL IMPLIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stdcall-implib: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${DEF} def_lines)
set(names "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()

execute_process(COMMAND ${NM} -g --defined-only ${DLL}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall-implib: ${NM} failed on ${DLL}")
endif()

set(cdecl_names viPrintf viSPrintf viScanf viSScanf viQueryf)
get_filename_component(dll_name ${DLL} NAME)
set(decorated_def "LIBRARY ${dll_name}\nEXPORTS\n")
set(missing "")
foreach(name IN LISTS names)
  list(FIND cdecl_names ${name} cdecl_index)
  if(symbols MATCHES " T _${name}@([0-9]+)\n")
    string(APPEND decorated_def "    ${name}@${CMAKE_MATCH_1}\n")
  elseif(NOT cdecl_index EQUAL -1 AND symbols MATCHES " T _${name}\n")
    # The functions with variable arguments are __cdecl (_VI_FUNCC): their names are plain.
    string(APPEND decorated_def "    ${name}\n")
  else()
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "stdcall-implib: not __stdcall in ${dll_name}: ${missing}")
endif()

set(decorated ${IMPLIB}.def)
file(WRITE ${decorated} "${decorated_def}")
# --kill-at makes each decorated symbol import the plain name.
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${decorated}
  --dllname ${dll_name} --output-lib ${IMPLIB}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall-implib: ${DLLTOOL} failed for ${dll_name}")
endif()
