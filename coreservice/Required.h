#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quorvan::core {

// A link an object cannot work without: it has no default constructor, so a links record filled
// with designated initialisers does not compile when the member is left out, and an explicit
// nullptr is refused as well. Reads like the wrapped value (call it, test it, copy it out).
template <typename T>
class Required {
 public:
  Required() = delete;
  Required(std::nullptr_t) = delete;

  // Plain type traits rather than a requires clause: Qt's moc reads this header too.
  template <typename U, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Required> &&
                                                    !std::is_same_v<std::remove_cvref_t<U>, std::nullptr_t> &&
                                                    std::is_constructible_v<T, U&&>>>
  Required(U&& value) : m_value(std::forward<U>(value)) {}

  const T& get() const { return m_value; }
  operator const T&() const { return m_value; }
  explicit operator bool() const { return static_cast<bool>(m_value); }

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    return m_value(std::forward<Args>(args)...);
  }

 private:
  T m_value;
};

// A neighbour an object cannot work without, held by pointer: leaving it out or writing nullptr
// does not compile, and a null that only shows at run time (an empty unique_ptr's get()) throws
// at construction instead of crashing at first use. Reads like the pointer it holds.
template <typename T>
class Required<T*> {
 public:
  Required() = delete;
  Required(std::nullptr_t) = delete;

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Required(U* pointer) : m_pointer(pointer) {
    if (m_pointer == nullptr) throw std::invalid_argument("a required link is null");
  }

  T* get() const { return m_pointer; }
  operator T*() const { return m_pointer; }
  T* operator->() const { return m_pointer; }
  T& operator*() const { return *m_pointer; }

 private:
  T* m_pointer;
};

}  // namespace quorvan::core
