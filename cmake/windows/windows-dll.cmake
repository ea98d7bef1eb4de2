# qel900_windows_dll(<target> <output name> <module-definition file>)
#
# Turns a SHARED target into a Windows DLL that exports the plain names of
# the module-definition file and needs no DLL beyond those of Windows: the C
# and C++ runtimes of GCC and winpthread are linked statically. The DLL goes
# to bin/ of the build tree, beside the other DLLs and the test programs, so
# that the Windows loader finds them all in the program's directory. The
# import library is <output name>.lib in lib/, where MinGW finds it with
# -l<output name>.

# Set on every include: the function runs in the including directory's scope.
set(QEL900_WINDOWS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
include_guard(GLOBAL)

function(qel900_windows_dll target output_name def_file)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${output_name}
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib"
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_sources(${target} PRIVATE ${def_file})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)

  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The plain names of the .def file reach the __stdcall symbols through
    # the linker's stdcall fixup; enabling it by name only silences its
    # warning for every export.
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    find_program(QEL900_MINGW_NM NAMES ${CMAKE_NM} ${QEL900_MINGW_TRIPLET}-nm REQUIRED)
    find_program(QEL900_MINGW_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${QEL900_MINGW_TRIPLET}-dlltool
                 REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -DNM=${QEL900_MINGW_NM} -DDLLTOOL=${QEL900_MINGW_DLLTOOL} -DDEF=${def_file}
        -DDLL=$<TARGET_FILE:${target}> -DIMPLIB=$<TARGET_LINKER_FILE:${target}>
        -P ${QEL900_WINDOWS_CMAKE_DIR}/stdcall-implib.cmake
      COMMENT "Import library of ${output_name}.dll with __stdcall symbols"
      VERBATIM)
  endif()
endfunction()
