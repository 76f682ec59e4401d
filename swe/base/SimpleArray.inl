#pragma once
#include "base/SweMemory.h"

#include <cstring>

namespace SWE {

template <typename T>
bool SimpleArray<T>::Insert(int32_t index, const T& element) {
  if (index < 0 || index > m_Count) return false;
  if (m_Count == m_Capacity) {
    int32_t capacity = m_Capacity == 0 ? 1 : 2 * m_Capacity;
    void* grown = HeapRealloc(m_pArray, sizeof(T) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    m_pArray = static_cast<T*>(grown);
    m_Capacity = capacity;
  }
  std::memmove(m_pArray + index + 1, m_pArray + index, sizeof(T) * static_cast<size_t>(m_Count - index));
  m_pArray[index] = element;
  ++m_Count;
  return true;
}

template <typename T>
void SimpleArray<T>::Clear() {
  HeapFree(m_pArray);
  m_pArray = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}

}  // namespace SWE
