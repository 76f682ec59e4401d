list(APPEND PRIMITIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TransformSlotTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform4x4_Generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform4x4_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform4x4_SSE2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform4x4_SSE3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransformDc_Generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransformDc_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransformDc_SSE2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransformDc_SSE3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CavlcStats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform8x8_Generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform8x8_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform8x8_SSE2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transform8x8_SSE3.cpp)
