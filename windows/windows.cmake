# The Windows module, quorvane.pyd, for MinGW-w64 (cross build) and MSVC (native build).
#
# - Headers: a copy of the CPython headers chosen above with our own pyconfig.h for 64-bit
#   Windows in place of theirs (they may be a Linux interpreter's).
# - python3.dll: an import library made here from the names CPython 3.6's python3.dll
#   exports (windows/python3_def_36.txt), so that building needs no Windows DLL and a name
#   that 3.6 lacks fails at link time.
# - The C++ runtime linked statically: the module imports only from system DLLs and python3.dll.

set(_inc "${CMAKE_BINARY_DIR}/python-include")
file(COPY "${QUORVANE_PYTHON_INCLUDE}/" DESTINATION "${_inc}" PATTERN "pyconfig.h" EXCLUDE)
configure_file("${CMAKE_SOURCE_DIR}/windows/pyconfig.h" "${_inc}/pyconfig.h" COPYONLY)

file(STRINGS "${CMAKE_SOURCE_DIR}/windows/python3_def_36.txt" _exports REGEX "^[A-Za-z_]")
list(JOIN _exports "\n" _exports)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/python3.def"
     CONTENT "LIBRARY python3.dll\nEXPORTS\n${_exports}\n" @ONLY)

if(MSVC)
  set(_implib "${CMAKE_BINARY_DIR}/python3.lib")
  set(_make_implib "${CMAKE_AR}" /nologo /machine:x64 "/def:${CMAKE_BINARY_DIR}/python3.def"
      "/out:${_implib}")
else()
  set(_implib "${CMAKE_BINARY_DIR}/libpython3.a")
  set(_make_implib "${CMAKE_DLLTOOL}" -d "${CMAKE_BINARY_DIR}/python3.def" -D python3.dll -l "${_implib}")
endif()
add_custom_command(OUTPUT "${_implib}" COMMAND ${_make_implib}
                   DEPENDS "${CMAKE_BINARY_DIR}/python3.def" VERBATIM)
add_custom_target(python3_implib DEPENDS "${_implib}")

add_library(quorvane MODULE ${QUORVANE_SOURCES})
add_dependencies(quorvane python3_implib)
target_include_directories(quorvane PRIVATE ${QUORVANE_SRC})
target_include_directories(quorvane SYSTEM PRIVATE "${_inc}")
target_compile_definitions(quorvane PRIVATE Py_LIMITED_API=0x03060000)
target_link_libraries(quorvane PRIVATE "${_implib}")
set_target_properties(quorvane PROPERTIES PREFIX "" OUTPUT_NAME "quorvane" SUFFIX ".pyd")

if(MSVC)
  # /utf-8: the sources' Chinese texts stay UTF-8 in the binary, whatever the build machine's code page.
  # /Zc:preprocessor: the standard preprocessor, which the entry-point table's macros are written for.
  target_compile_options(quorvane PRIVATE /W4 /WX /utf-8 /EHsc /Zc:preprocessor)
  target_compile_definitions(quorvane PRIVATE _CRT_SECURE_NO_WARNINGS)  # the portable C library calls
  set_target_properties(quorvane PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded")
else()
  target_compile_options(quorvane PRIVATE -Wall -Wextra -Werror)
  target_link_options(quorvane PRIVATE -static -static-libgcc -static-libstdc++ -s)
endif()
