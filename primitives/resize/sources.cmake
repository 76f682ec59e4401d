list(APPEND PRIMITIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResizePlaneSlotTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeWorkMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LanczosWeights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizePlane_Generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizePlane_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeKernelsMmx_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizePlane_SSE2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizePlane_SSE3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SuperSample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeSuperSample_Generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeSuperSample_SSE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeSuperSample_SSE2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResizeSuperSample_SSE3.cpp)
