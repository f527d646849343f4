#pragma once

#include <concepts>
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

  template <typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, Required> && !std::same_as<std::remove_cvref_t<U>, std::nullptr_t> &&
             std::constructible_from<T, U &&>)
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
