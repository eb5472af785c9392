# The client's view of TynC on Windows: our header, and an import library
# generated from tync.def (TYNC_DEF, written from the registry of
# operations), so that every operation is imported by ordinal, never by
# name. The same import library binds to the vendor's TynC.dll and to the
# simulated one.

if(MSVC)
  set(TYNC_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/TynC_ordinals.lib)
  add_custom_command(OUTPUT ${TYNC_IMPORT_LIB}
    COMMAND ${CMAKE_AR} /nologo /def:${TYNC_DEF} /out:${TYNC_IMPORT_LIB} /machine:x64
    DEPENDS ${TYNC_DEF}
    COMMENT "Generating the TynC ordinal import library")
else()
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  endif()
  set(TYNC_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/libTynC_ordinals.a)
  add_custom_command(OUTPUT ${TYNC_IMPORT_LIB}
    COMMAND ${CMAKE_DLLTOOL} -m i386:x86-64 -d ${TYNC_DEF} -l ${TYNC_IMPORT_LIB}
    DEPENDS ${TYNC_DEF}
    COMMENT "Generating the TynC ordinal import library")
endif()
add_custom_target(tync_import_lib DEPENDS ${TYNC_IMPORT_LIB})

add_library(tync_client INTERFACE)
target_include_directories(tync_client INTERFACE ${PROJECT_SOURCE_DIR}/tync_sim/include)
target_link_libraries(tync_client INTERFACE ${TYNC_IMPORT_LIB})
add_dependencies(tync_client tync_import_lib)
