# The Media SDK API headers of Debian's libmfx-dev, for code that shares the
# SDK's records and status values. The include folder holds nothing but a link
# mfx -> /usr/include/mfx: adding /usr/include itself would pull the host's C
# library headers into the cross build.
set(MFX_HEADER_FOLDER /usr/include/mfx CACHE PATH "Media SDK API headers")
if(NOT EXISTS ${MFX_HEADER_FOLDER}/mfxcommon.h)
  message(FATAL_ERROR "Media SDK headers not found in ${MFX_HEADER_FOLDER} (install libmfx-dev)")
endif()
set(MFX_INCLUDE_FOLDER ${CMAKE_BINARY_DIR}/mfx-include)
file(MAKE_DIRECTORY ${MFX_INCLUDE_FOLDER})
file(CREATE_LINK ${MFX_HEADER_FOLDER} ${MFX_INCLUDE_FOLDER}/mfx SYMBOLIC)

# Link against mfx_headers to #include <mfx/mfxstructures.h> and the others.
add_library(mfx_headers INTERFACE)
target_include_directories(mfx_headers SYSTEM INTERFACE ${MFX_INCLUDE_FOLDER})
