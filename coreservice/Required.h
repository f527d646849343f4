#pragma once

#include <cstddef>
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

}  // namespace quorvan::core
