// A fixed buffer that starts on a page boundary. The kernel copies between
// files and memory fastest when source and destination share their offset
// within a page; an unaligned buffer can fall into a window that is several
// times slower.
#ifndef LUA_BUNDLE_PAGE_BUFFER_H_
#define LUA_BUNDLE_PAGE_BUFFER_H_

#include <cstddef>
#include <new>

class PageBuffer {
 public:
  static constexpr size_t kPage = 4096;
  PageBuffer() = default;
  ~PageBuffer() { release(); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Allocates `size` bytes once; later calls with the same size keep them.
  void allocate(size_t size) {
    if (size == size_) return;
    release();
    data_ = static_cast<char*>(::operator new (size, std::align_val_t{kPage}));
    size_ = size;
  }
  char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  void release() {
    if (data_ != nullptr) ::operator delete (data_, std::align_val_t{kPage});
    data_ = nullptr;
    size_ = 0;
  }
  char* data_ = nullptr;
  size_t size_ = 0;
};

#endif  // LUA_BUNDLE_PAGE_BUFFER_H_
