# Passes the build settings to the code as an interface library of definitions.
string(LENGTH "${QN_DEFAULT_PASSWORD}" qn_password_length)
if(NOT qn_password_length EQUAL 44 AND NOT qn_password_length EQUAL 0)
  message(FATAL_ERROR "QN_DEFAULT_PASSWORD must hold 44 characters (or none)")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(qn_settings INTERFACE)
target_include_directories(qn_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

# GoogleTest: the system's for native builds, compiled from Debian's sources for cross builds.
macro(qn_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    if(NOT TARGET gtest)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      foreach(t gtest gtest_main)
        target_compile_options(${t} PRIVATE -w)
      endforeach()
    endif()
    set(QN_GTEST gtest)
    set(QN_GTEST_MAIN gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(QN_GTEST GTest::gtest)
    set(QN_GTEST_MAIN GTest::gtest_main)
  endif()
endmacro()

# Registers a Windows test program run under Wine in the 32-bit prefix. With BOTH_KINDS it runs a
# second time as NAME.wow64 in the 64-bit prefix, where the same 32-bit program meets WOW64
# ("Program Files (x86)", the registry's 32-bit view, syswow64).
#   qn_add_wine_test(NAME name COMMAND program args... [BOTH_KINDS])
function(qn_add_wine_test)
  cmake_parse_arguments(arg "BOTH_KINDS" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "QN_WINE_PREFIX=win32")
  if(arg_BOTH_KINDS)
    add_test(NAME ${arg_NAME}.wow64 COMMAND ${arg_COMMAND})
    set_tests_properties(${arg_NAME}.wow64 PROPERTIES ENVIRONMENT "QN_WINE_PREFIX=win64")
  endif()
endfunction()

# Registers a Windows test program run under Wine with the display at DPI dots per inch
# (scripts/wine-at-dpi.sh sets the prefix's LogPixels and restores it). The setting holds for the
# whole prefix, so the test runs alone. BOTH_KINDS as for qn_add_wine_test.
#   qn_add_wine_test_at_dpi(NAME name DPI dpi COMMAND target args... [BOTH_KINDS])
function(qn_add_wine_test_at_dpi)
  cmake_parse_arguments(arg "BOTH_KINDS" "NAME;DPI" "COMMAND" ${ARGN})
  list(POP_FRONT arg_COMMAND program)
  set(command bash ${PROJECT_SOURCE_DIR}/scripts/wine-at-dpi.sh ${arg_DPI}
      $<TARGET_FILE:${program}> ${arg_COMMAND})
  add_test(NAME ${arg_NAME} COMMAND ${command})
  set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "QN_WINE_PREFIX=win32" RUN_SERIAL ON)
  if(arg_BOTH_KINDS)
    add_test(NAME ${arg_NAME}.wow64 COMMAND ${command})
    set_tests_properties(${arg_NAME}.wow64 PROPERTIES ENVIRONMENT "QN_WINE_PREFIX=win64"
                         RUN_SERIAL ON)
  endif()
endfunction()

# Compile settings of the code that goes into the shipped files (the setup's subsystems and the
# engine): no C++ exceptions, run-time type information or thread-safe statics, whose support
# lives in run-time libraries the shipped files do not carry; and, for Windows, the headers of the
# oldest systems the setup names, which say what the code may call (the headers still declare
# much that is newer: the import check after each link of a shipped file is what holds it). Linked
# PRIVATE, so that test programs keep their own settings.
add_library(qn_product_code INTERFACE)
target_compile_options(qn_product_code INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
if(WIN32)
  # No unwind tables either: nothing in the shipped files unwinds through them. Instructions of
  # the 386 alone (Windows 95 runs on a 386DX, NT 4.0 on a 486): the compiler's default, the
  # Pentium Pro, would bring conditional moves that end the program on a Pentium or a K6. Code
  # for newer processors is chosen at run time, in routines of its own.
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)  # the benchmark twin (x86-64) takes the compiler's own
    target_compile_options(qn_product_code INTERFACE -march=i386 -mtune=generic)
  endif()
  target_compile_options(qn_product_code INTERFACE
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    # one section per routine, so that the link keeps only what SETUP.EXE calls
    -ffunction-sections)
  target_compile_definitions(qn_product_code INTERFACE
    WINVER=0x0400 _WIN32_WINNT=0x0400 _WIN32_WINDOWS=0x0400 _WIN32_IE=0x0400
    # snprintf and vsnprintf as plain calls (runtime/ has them), not mingw's own formatter
    __USE_MINGW_ANSI_STDIO=0)
endif()

# The setup's own steps wait on the user, the disk and the window system, not on the processor:
# they are compiled for size. The engine keeps the build type's optimisation.
add_library(qn_product_compact INTERFACE)
target_link_libraries(qn_product_compact INTERFACE qn_product_code)
if(CMAKE_BUILD_TYPE MATCHES "Release|MinSizeRel")
  target_compile_options(qn_product_compact INTERFACE -Os)
endif()

# The word size's own forms of what the linker is told by name. On i686 a __stdcall routine is
# known to the linker as _name@argument-bytes; x86-64 has one calling convention and no
# decoration. The benchmark twin (x86-64) links the same sources as the shipped i686 build.
#   qn_stdcall_symbol(VAR name argument_bytes)
function(qn_stdcall_symbol var name argument_bytes)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(${var} ${name} PARENT_SCOPE)
  else()
    set(${var} _${name}@${argument_bytes} PARENT_SCOPE)
  endif()
endfunction()

# A module-definition file as this word size reads it: on x86-64 the exports' internal names lose
# their i686 decoration (DllGetClassObject@12 names DllGetClassObject there); on i686 the file
# itself. Sets VAR to the file to link.
#   qn_module_definitions(VAR file.def)
function(qn_module_definitions var def)
  get_filename_component(def_path ${def} ABSOLUTE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    get_filename_component(def_name ${def} NAME)
    file(READ ${def_path} text)
    string(REGEX REPLACE "= *([A-Za-z_][A-Za-z0-9_]*)@[0-9]+" "= \\1" text "${text}")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/x86_64/${def_name})
    file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_path})
    set(${var} ${out} PARENT_SCOPE)
  else()
    set(${var} ${def_path} PARENT_SCOPE)
  endif()
endfunction()
