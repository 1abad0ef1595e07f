#pragma once
// autovec<T>: a dynamic array whose index operator never fails for lack of length. Indexing at
// or past the end first extends the array along the block store's size series. An array with
// storage holds len + 1 elements, the last one all zero bytes (the invariants are at autoblock).

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "blockstore.h"

template <class T>
struct autovec;

// Elements move bytewise with their block (the heap's realloc carries them) and no copy,
// move or destructor of T runs. Admitted: trivially copyable types and arrays (an array holds no
// address of itself). Any other type that stays valid when its bytes move may opt in by
// specialising this trait.
template <class T>
struct relocatable : std::is_trivially_copyable<T> {};
template <class U>
struct relocatable<autovec<U>> : std::true_type {};

// The representation, and nothing else. It owns nothing.
template <class T>
struct autoblock {
  // One of: a block of the block store; the stub of T (no block, what the constructors leave);
  // or null (no block either: a zero-filled object, such as the element after the last of an
  // array of arrays, the stub of an array of arrays, or null_object). Every operation treats a
  // null data like the stub, so all-zero bytes are a valid empty array.
  T* data;
  // Elements 0 to len - 1 are live. With the stub or null data, len is 0. Whenever data is not
  // null, data[len] exists and is all zero bytes: a block holds at least len + 1 elements.
  std::uint32_t len;
};

// One element slot: constructing it default-constructs the T, deleting it runs only the T's
// destructor. The memory stays part of the block.
template <class T>
struct __AUTORELOC {
  T value;
  static void operator delete(void*) noexcept {}
};

// The stub of T: all zero bytes, static, read-only. It is never written nor destroyed (the stub of
// autovec<int> is a zero-filled array object whose destructor must not run) and never handed to
// the block store.
template <class T>
alignas(T) inline const unsigned char autostub[sizeof(T)] = {};

// The null array: one zero-filled object with an array's size and alignment, shared by all
// element types and told apart by its address (autovec<T>::null() views it as an array of T).
// Reallocating it or reporting an access on it goes to null_handler. Plain bytes, so that views
// of different element types may alias it.
alignas(autoblock<void>) inline unsigned char null_object[sizeof(autoblock<void>)] = {};

// Whose bytes null_object holds once a null_handler returned and its reallocation went on: the
// stub of that element type, told apart by address. Its storage is an array of that type alone,
// so null() of any other type refuses it (the bytes would be read as elements they are not).
inline const void* null_owner = nullptr;

template <class T>
struct autovec : autoblock<T> {
  // The stub every empty array of T points at.
  static T* stub() noexcept {
    return reinterpret_cast<T*>(const_cast<unsigned char*>(autostub<T>));
  }

  // null_object seen as an array of T. While it holds the storage of another element type (a
  // null_handler returned), that is reported to null_handler, and std::abort() follows if it
  // returns: no view of the bytes as elements of T is ever handed out.
  static autovec& null() {
    autovec& object = *reinterpret_cast<autovec*>(null_object);
    if (null_owner != autostub<T> && null_owner != nullptr && !object.all_zero()) {
      report(null_handler);
      std::abort();
    }
    return object;
  }

  autovec() noexcept : autoblock<T>{stub(), 0} {}

  // Length n with rounded storage; has a block even for n = 0. Empty if the block store failed.
  explicit autovec(std::uint32_t n) : autovec() {
    autovec built;
    built.setlength(n);
    swap(built);
  }

  ~autovec() { reallocate(0, 0); }

  autovec(const autovec&) = delete;
  autovec& operator=(const autovec&) = delete;

  // The one change of storage and length: destroys the elements from n up (highest first),
  // resizes the block to `bytes` (0 with n = 0 releases it) and constructs elements up to n.
  // Callers pass bytes == 0 && n == 0, or bytes >= (n + 1) * sizeof(T), or bytes above
  // block_limit (what setlength asks for a length no block holds; it fails whatever n is). When
  // the block store fails and alloc_handler returns, the array keeps its block and ends in a
  // zero element; a growing array keeps its length, a shrinking one has length n.
  void reallocate(std::uint32_t bytes, std::uint32_t n) {
    static_assert(relocatable<T>::value,
                  "autovec elements must stay valid when their bytes are moved: make the type "
                  "trivially copyable or specialise relocatable<T>");
    assert(((bytes == 0 && n == 0) || bytes > block_limit ||
            std::uint64_t{bytes} >= (std::uint64_t{n} + 1) * elem) &&
           "reallocate: bytes must hold n + 1 elements");
    void* block = this->data;
    assert((block != nullptr && block != stub()) || this->len == 0);
    if (block == nullptr) {
      if (is_null_object()) {
        report(null_handler);
        null_owner = autostub<T>;  // it goes on: the null object's bytes become T's
      }
    } else if (block == stub()) {
      block = nullptr;
    } else if constexpr (std::is_trivially_destructible_v<T>) {
      if (n < this->len) this->len = n;
    } else {
      // len already excludes an element while it is destroyed.
      while (n < this->len) {
        --this->len;
        delete reinterpret_cast<__AUTORELOC<T>*>(this->data + this->len);
      }
    }
    const bool obtained = reallocblock(block, bytes, this->len * elem, (n + 1) * elem);
    if (block == nullptr) {
      this->data = stub();
      return;
    }
    this->data = static_cast<T*>(block);
    if (!obtained) {
      // A failed shrink has destroyed the surplus already: the slot after the new last element
      // still holds the old one's bytes and must read as the terminating zero again.
      std::memset(static_cast<void*>(this->data + this->len), 0, elem);
      assert(ends_in_zero());
      return;
    }
    if constexpr (std::is_trivially_default_constructible_v<T>) {
      if (this->len < n) this->len = n;  // the new elements are the block store's zeros
    } else {
      while (this->len < n) {
        new (static_cast<void*>(this->data + this->len)) __AUTORELOC<T>;
        ++this->len;
      }
    }
    assert(ends_in_zero());
  }

  // Exchanges data, then len; touches no element.
  void swap(autovec& other) noexcept {
    T* const d = this->data;
    this->data = other.data;
    other.data = d;
    const std::uint32_t n = this->len;
    this->len = other.len;
    other.len = n;
  }

  // Element i, extending the array first when i >= len; the fast path is that one unsigned test.
  // When the extension fails and an installed alloc_handler returns, the access is reported
  // through accesserror(). If that handler returns too and i is still past the end, the process
  // ends with std::abort(): the operator never yields a reference outside the array's storage.
  // The growth path is cold and out of line under both compilers; only GCC is given [[likely]]
  // as well. Clang reads the cold call as unlikely without it, and with it keeps a loop's
  // column offset in memory, one store and reload on every iteration's address.
  [[gnu::always_inline]] T& operator[](std::uint32_t i) {
#if defined(__clang__)
    if (this->len > i) return this->data[i];
#else
    if (this->len > i) [[likely]]
      return this->data[i];
#endif
    return *reach(i);
  }

  // The index operator's growth path: grow_hook (when set, even if the growth then fails), then
  // grow(i). Returns data as it is afterwards.
  [[gnu::noinline, gnu::cold]] T* extend(std::uint32_t i) {
    if (void (*hook)() = grow_hook) hook();
    grow(i);
    return this->data;
  }

  // Storage of exactly one size of the series for index i, and the length it holds: the result
  // depends on i alone, so an i well below len shortens the array.
  void grow(std::uint32_t i) {
    const std::uint32_t size = roundsize(request(i, 2));
    reallocate(size, size / elem - 1);
  }

  // grow(i), then re-aims *p at the same element in the new storage when it pointed into one of
  // elements 0 to len - 1 (a pointer into the middle of an element goes to its start). If that
  // element is gone because grow(i) shortened the array, *p becomes null.
  void growreloc(std::uint32_t i, T** p) {
    const auto q = reinterpret_cast<std::uintptr_t>(*p);
    const auto start = reinterpret_cast<std::uintptr_t>(this->data);
    if (start <= q && q < start + std::uintptr_t{this->len} * elem) {
      const std::uint32_t k = static_cast<std::uint32_t>((q - start) / elem);
      grow(i);
      *p = k < this->len ? this->data + k : nullptr;
    } else {
      grow(i);
    }
  }

  // Length exactly n, storage rounded along the series.
  void setlength(std::uint32_t n) { reallocate(roundsize(request(n, 1)), n); }

  // The largest length the storage for the current len holds; from len alone.
  std::uint32_t capacity() const noexcept { return roundsize(request(this->len, 1)) / elem - 1; }

  // Reports a bad access: null_handler for null_object, index_handler for any other array.
  // Returns data as the handler left it.
  T* accesserror() {
    report(is_null_object() ? null_handler : index_handler);
    return this->data;
  }

 private:
  static constexpr std::uint32_t elem = sizeof(T);

  // Bytes for count + extra elements, saturated at oversize.
  static constexpr std::uint32_t request(std::uint32_t count, std::uint32_t extra) noexcept {
    static_assert(sizeof(T) <= oversize / 2, "element too large for 32-bit sizes");
    return count > oversize / elem - extra ? oversize : (count + extra) * elem;
  }

  // The element after the last is all zero bytes (checked by assertions only).
  bool ends_in_zero() const noexcept {
    const auto* end = reinterpret_cast<const unsigned char*>(this->data + this->len);
    for (std::uint32_t k = 0; k < elem; ++k)
      if (end[k] != 0) return false;
    return true;
  }

  // All zero bytes: valid as an empty array of any element type.
  bool all_zero() const noexcept { return this->data == nullptr && this->len == 0; }

  bool is_null_object() const noexcept {
    return reinterpret_cast<std::uintptr_t>(this) == reinterpret_cast<std::uintptr_t>(null_object);
  }

  // A handler slot left null ends the process like the default would.
  static void report(void (*handler)()) {
    if (handler == nullptr) std::abort();
    handler();
  }

  [[gnu::noinline, gnu::cold]] T* reach(std::uint32_t i) {
    T* d = extend(i);
    if (this->len > i) return d + i;
    d = accesserror();
    if (this->len > i) return d + i;
    std::abort();
  }
};
