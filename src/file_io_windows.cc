// The plain file API on Windows. Names are UTF-8 bytes and go to the
// wide-character calls; reasons for failures are given in the same words as
// on POSIX systems, so messages do not depend on the platform.
#include <windows.h>

#include <string>

#include "file_io.h"
#include "windows_api.h"

// Carries out the file calls that SystemFileSystem hands on, using the Win32 API. A name is turned
// into UTF-16 by widen before it reaches the system, and a failed system call goes to fail or
// fail_with, which put the reason in *err and return false, so that a caller can return their
// result directly. The error code has to be fetched before another system call can replace it.
// os_stat is built on os_open and os_info, os_copy on os_read and os_write. An opened handle
// belongs to the caller, who gives it back through os_close.
const OsHandle kNoHandle = INVALID_HANDLE_VALUE;

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminating zero is counted: the 6 bytes of "é.lua" give n = 5.
// MB_ERR_INVALID_CHARS makes bad UTF-8 yield 0 instead of replacement characters that would name
// some other file. When the result is false, *out is empty.
bool widen(const std::string& path, std::wstring* out) {
  out->clear();
  if (path.empty()) return true;
  // A zero byte would end the name early: no file is named so.
  if (path.find('\0') != std::string::npos) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                              static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      out->data(), n);
  return true;
}

// The way back from widen, also measured first and then filled. Empty text measures as 0 and comes
// back as an empty string.
std::string narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// A missing folder on the way is "No such file or directory"; a file where a
// folder should be is "Not a directory", as on POSIX systems.

namespace {

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Tests each leading part of the path from left to right. For "C:\a\b.txt\c" it skips "C:", finds
// that "C:\a" is a folder, then that "C:\a\b.txt" is not, and returns true. The last part is not
// tested unless a separator follows it.
bool some_parent_is_a_file(const std::wstring& path) {
  for (size_t at = path.find_first_of(L"/\\"); at != std::wstring::npos;
       at = path.find_first_of(L"/\\", at + 1)) {
    std::wstring prefix = path.substr(0, at);
    // A leading separator gives an empty prefix, and a bare "C:" means the current folder of that
    // drive, not its root.
    if (prefix.empty() || prefix.back() == L':') continue;
    DWORD attributes = GetFileAttributesW(prefix.c_str());
    // Nothing can exist below a missing part, so the search ends here and the path counts as
    // missing.
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  }
  return false;
}

}  // namespace

// Returns false in every case. The path serves just to choose between two wordings, and the
// lookups made for that may replace the thread's last error, so a caller that still needs the code
// must keep its own copy.
bool fail_with(DWORD code, std::string* err, const std::wstring& path) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      *err = some_parent_is_a_file(path) ? "Not a directory" : "No such file or directory";
      break;
    case ERROR_DIRECTORY:
      *err = "Not a directory";
      break;
    // Windows refuses to open a folder as a file with this same code, so the attributes decide
    // which wording fits. Calls that have a handle and no name leave the path empty.
    case ERROR_ACCESS_DENIED:
      *err = !path.empty() && is_directory(path) ? "Is a directory" : "Permission denied";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      *err = "Device or resource busy";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      *err = "No space left on device";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      *err = "File exists";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      *err = "Cannot allocate memory";
      break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      *err = "Broken pipe";
      break;
    default: {
      char text[256];
      // System messages end in a full stop and a line break, which the loop below cuts off: "The
      // device is not ready.\r\n" becomes "The device is not ready". If there is no message, the
      // number is given.
      DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, text, sizeof text, nullptr);
      while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
      *err = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    }
  }
  return false;
}

namespace {

// What a failed call on a name means to its caller, from the code and the
// words fail_with chose for it.
FileFailure failure_of(DWORD code, const std::string& words) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileFailure::kExists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      // Relies on the exact words fail_with writes: changing them there without changing them here
      // would turn kNoDirectory into kMissing.
      return words == "Not a directory" ? FileFailure::kNoDirectory : FileFailure::kMissing;
    case ERROR_ACCESS_DENIED:
      return FileFailure::kDenied;
    case ERROR_FILENAME_EXCED_RANGE:
      return FileFailure::kNameTooLong;
    default:
      return FileFailure::kOther;
  }
}

}  // namespace

bool fail(std::string* err, const std::wstring& path) {
  return fail_with(GetLastError(), err, path);
}

bool bad_name(std::string* err) {
  *err = "Invalid argument";  // not UTF-8: no Windows name can hold it
  return false;
}

namespace {

// Windows opens a device for these names, in any folder and with any
// extension: "aux.lua" is the serial port, "con.lua" the keyboard.
bool is_device_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // The name is cut at its first dot, not its last: "src/aux.tar.lua" gives "aux", which is a
  // device too.
  std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == ':')) stem.pop_back();
  // Letters are raised by hand, ASCII alone, so that the answer does not depend on the locale.
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  // Exactly one digit must follow: "com1.lua" is a device, "com10.lua" an ordinary file.
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

// Sets *handle on success alone, and *failure on failure alone. The checks run from the name to
// the open file: device names first, since opening one is already too much, then encoding, then
// folders, and the type of what was opened last.
bool os_open(const std::string& path, Access access, OsHandle* handle, std::string* err,
             FileFailure* failure) {
  // Here failure may be null, unlike in os_create, which writes through it unchecked.
  auto failed = [&](FileFailure why) {
    if (failure != nullptr) *failure = why;
    return false;
  };
  // Only files on a disk are read: a device could block for ever, or give
  // nothing where a file of the same name holds a script.
  if (is_device_name(path)) {
    *err = "Not a regular file";
    return failed(FileFailure::kOther);
  }
  std::wstring wide;
  if (!widen(path, &wide)) {
    bad_name(err);
    return failed(FileFailure::kOther);
  }
  // A folder opened for writing is not looked for here: CreateFileW refuses it with
  // ERROR_ACCESS_DENIED, and fail_with then finds the words "Is a directory".
  if (access != Access::kWrite && is_directory(wide)) {
    *err = "Is a directory";
    return failed(FileFailure::kOther);
  }
  const DWORD rights = access == Access::kWrite ? GENERIC_WRITE : GENERIC_READ;
  // OPEN_EXISTING neither creates nor empties a file, even for writing. Sharing everything lets
  // other processes read, write, rename or delete the file while it is open here.
  HANDLE h = CreateFileW(wide.c_str(), rights,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Kept because fail_with may make system calls of its own before failure_of needs the code.
    const DWORD code = GetLastError();
    fail_with(code, err, wide);
    return failed(failure_of(code, *err));
  }
  // Catches what the name did not show, such as a named pipe. The handle must be closed here, as
  // the caller gets none.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *err = "Not a regular file";
    return failed(FileFailure::kOther);
  }
  *handle = h;
  return true;
}

// CREATE_NEW makes the check for an existing file and the creation one step: of two processes
// creating the same name one succeeds, and the other gets kExists. The mode is not used.
bool os_create(const std::string& path, unsigned, OsHandle* handle, std::string* err,
               FileFailure* failure) {
  std::wstring wide;
  if (!widen(path, &wide)) {
    *failure = FileFailure::kOther;
    return bad_name(err);
  }
  // Shared for deletion, so that Ctrl-C can remove it while it is open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *handle = h;
    return true;
  }
  const DWORD code = GetLastError();
  fail_with(code, err, wide);
  *failure = failure_of(code, *err);
  return false;
}

bool os_info(OsHandle handle, FileInfo* info, std::string* err) {
  BY_HANDLE_FILE_INFORMATION data;
  // A pipe or console has no such information and is no error: it gets a default FileInfo and
  // true. A disk file that cannot be queried does fail.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &data)) {
    if (GetFileType(handle) == FILE_TYPE_DISK) return fail(err);
    *info = FileInfo();
    return true;
  }
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = directory ? FileInfo::Kind::kDirectory : FileInfo::Kind::kRegular;
  // The size comes in two 32-bit halves, and the high one must be widened before the shift: high 1
  // and low 5 give 4294967301.
  info->size = directory
                   ? -1
                   : static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  // Volume serial number and file index take the place of device and inode. FileRoles compares
  // them to tell that two names lead to one file.
  info->id = {data.dwVolumeSerialNumber,
              (uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
  info->identified = true;
  info->modified_ns = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                           data.ftLastWriteTime.dwLowDateTime) *
                      100;
  info->changed_ns = info->modified_ns;
  info->links = data.nNumberOfLinks;
  return true;
}

// The flag for following links is ignored: what is opened is the target of a link.
bool os_stat(const std::string& path, bool, FileInfo* info, std::string* err,
             FileFailure* failure) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  // A folder cannot be opened for reading as a file: its attributes say
  // what it is.
  if (is_directory(wide)) {
    *info = FileInfo();
    info->kind = FileInfo::Kind::kDirectory;
    return true;
  }
  OsHandle handle = kNoHandle;
  if (!os_open(path, Access::kRead, &handle, err, failure)) return false;
  const bool ok = os_info(handle, info, err);
  // The reason from closing is dropped, so that *err keeps the one os_info may have given.
  std::string ignored;
  os_close(handle, &ignored);
  return ok;
}

// Gives the path back unresolved. In FileRoles both spellings of a file therefore agree, and a
// link to a known file is recognized by its identity instead.
bool os_final_path(const std::string& path, std::string* out, std::string*) {
  *out = path;
  return true;
}

// May give fewer bytes than asked for; *got == 0 with true means the end of the file when n is not
// 0. FileSystem::read_full loops where a full buffer is needed.
bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  // ReadFile takes a 32-bit count. Without the limit a request for 4 GiB would be cast to 0 and
  // look like the end of the file.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
  DWORD done = 0;
  if (!ReadFile(handle, buf, want, &done, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) {  // the writer has gone: end of file
      *got = 0;
      return true;
    }
    return fail(err);
  }
  *got = done;
  return true;
}

// Loops until all n bytes are written, since one call takes at most 1 GiB and may write less than
// asked. After a failure part of the data may already be in the file.
bool os_write(OsHandle handle, const char* data, size_t n, std::string* err) {
  constexpr size_t kMaxChunk = size_t{1} << 30;
  while (n > 0) {
    DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
    DWORD done = 0;
    if (!WriteFile(handle, data, want, &done, nullptr)) return fail(err);
    data += done;
    n -= done;
  }
  return true;
}

bool os_close(OsHandle handle, std::string* err) {
  if (!CloseHandle(handle)) return fail(err);
  return true;
}

namespace {

// Readers that hold the target without sharing it for deletion block the
// replacing rename; such readers are brief, so they are waited for a while.
template <typename Try>
DWORD with_patience(Try attempt) {
  for (int tries = 0;; ++tries) {
    if (attempt()) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!busy || tries == 100) return code;
    Sleep(20);
  }
}

}  // namespace

// Failures are worded for the target, so a folder in its place is reported as "Is a directory".
// MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of becoming a
// copy.
bool os_rename(const std::string& from, const std::string& to, std::string* err) {
  std::wstring wide_from, wide_to;
  if (!widen(from, &wide_from) || !widen(to, &wide_to)) return bad_name(err);
  const DWORD code = with_patience([&] {
    return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  });
  return code == ERROR_SUCCESS || fail_with(code, err, wide_to);
}

// The replacing rename keeps nothing of the old file to go back to.
Exchange os_exchange(const std::string&, const std::string&, std::string*) {
  return Exchange::kUnsupported;
}

bool os_unlink(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  return DeleteFileW(wide.c_str()) || fail(err, wide);
}

// Reads from from_offset but writes at the current position of `to`, and leaves both file
// positions moved. 600 KiB goes in steps of at most 256 KiB, such as 256, 256 and 88; a short read
// just makes more steps.
bool os_copy(OsHandle from, uint64_t from_offset, OsHandle to, uint64_t n, std::string* err) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from_offset);
  if (!SetFilePointerEx(from, at, nullptr, FILE_BEGIN)) return fail(err);
  std::string buf(size_t{256} * 1024, '\0');
  while (n > 0) {
    size_t got = 0;
    const size_t want = n < buf.size() ? static_cast<size_t>(n) : buf.size();
    if (!os_read(from, buf.data(), want, &got, err)) return false;
    // Without this check a source shorter than promised would loop here for ever, as n would no
    // longer shrink.
    if (got == 0) {
      *err = "the file ended early";
      return false;
    }
    if (!os_write(to, buf.data(), got, err)) return false;
    n -= got;
  }
  return true;
}

// Windows opens no FIFO: nothing to wait for.
bool os_wait_for_writer(OsHandle, std::string*) { return true; }

// The mode is not applied, and success is reported so that callers can go on.
bool os_set_mode(OsHandle, unsigned, std::string*) { return true; }

// Nothing is reserved ahead on Windows.
Reserve os_reserve(OsHandle, uint64_t, std::string*) { return Reserve::kUnsupported; }

// SetEndOfFile cuts at the current position, so the position is moved first and stays there: the
// next write through this handle starts at `size`. A size beyond the end makes the file longer.
bool os_truncate(OsHandle handle, uint64_t size, std::string* err) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle)) || fail(err);
}

// Takes no lock: true does not mean that other processes are kept out.
bool os_lock(OsHandle, std::string*) { return true; }

bool os_copy_metadata(const std::string&, const FileInfo&, OsHandle) { return true; }

// Looks at the read-only attribute alone, not at access rights. A file that does not exist yet
// passes.
bool os_may_write(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return true;
  *err = "Permission denied";
  return false;
}

bool os_is_running_program(const FileInfo&) { return false; }

// Asks for the DELETE right, which replacing the file needs too, and closes the handle again
// without changing anything. A holder that does not share deletion makes the open fail;
// with_patience gives it time to finish. The answer holds for that moment, so os_rename waits
// again by itself.
bool os_ready_to_replace(const std::string& path, std::string* err) {
  std::wstring target;
  if (!widen(path, &target)) return bad_name(err);
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return true;  // nothing to replace
  HANDLE held = INVALID_HANDLE_VALUE;
  const DWORD code = with_patience([&] {
    held =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held != INVALID_HANDLE_VALUE;
  });
  if (code == ERROR_SUCCESS) {
    CloseHandle(held);
    return true;
  }
  if (code == ERROR_SHARING_VIOLATION) {
    *err = "in use by another process";
    return false;
  }
  return fail_with(code, err, target);
}

std::string os_staging_dir() { return std::string(); }

// Any number but 0 and 1 gives standard error. The result may be null or invalid when the process
// has no such stream, which os_write_stream checks.
OsHandle os_standard_handle(int which) {
  return GetStdHandle(which == 0   ? STD_INPUT_HANDLE
                      : which == 1 ? STD_OUTPUT_HANDLE
                                   : STD_ERROR_HANDLE);
}

namespace {

// A console shows UTF-16: the UTF-8 bytes are turned into it there, so that
// names outside ASCII read right whatever the console's code page.
bool write_console(HANDLE console, const char* data, size_t n, std::string* err) {
  constexpr size_t kPiece = size_t{1} << 20;
  while (n > 0) {
    const int take = static_cast<int>(n < kPiece ? n : kPiece);
    // No MB_ERR_INVALID_CHARS here, unlike in widen: bytes that are not UTF-8 appear as
    // replacement characters instead of stopping the message.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, data, take, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, data, take, text.data(), wide);
    // WriteConsoleW may take less than it is offered, so the rest is offered again.
    for (size_t at = 0; at < text.size();) {
      DWORD done = 0;
      if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(text.size() - at), &done,
                         nullptr))
        return fail(err);
      at += done;
    }
    data += take;
    n -= static_cast<size_t>(take);
  }
  return true;
}

}  // namespace

bool os_write_stream(OsHandle handle, const char* data, size_t n, bool text, std::string* err) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    *err = "Bad file descriptor";
    return false;
  }
  // A console gets the text, a file or a pipe the bytes, so that bundles'
  // names and pipes stay exact.
  DWORD mode = 0;
  // GetConsoleMode succeeds for consoles alone, which makes it the test for one; the mode itself
  // is not used.
  if (GetConsoleMode(handle, &mode)) return write_console(handle, data, n, err);
  if (!text) return os_write(handle, data, n, err);
  std::string lines;
  // Leaves room for one line break in 16 bytes, 1700 for 1600; text with more of them makes the
  // string grow.
  lines.reserve(n + n / 16);
  for (size_t i = 0; i < n; ++i) {
    // The 4 bytes "a\nb\n" go out as 6, with "\r\n" at each line end.
    if (data[i] == '\n') lines += '\r';
    lines += data[i];
  }
  return os_write(handle, lines.data(), lines.size(), err);
}

bool os_list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err) {
  std::wstring wide;
  if (!widen(path + "\\*", &wide)) return bad_name(err);
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return fail(err);
  // Cleared after the folder has been opened, so a failure leaves the caller's entries as they
  // were.
  entries->clear();
  // FindFirstFileExW has already filled in the first entry, so the body runs before the next one
  // is fetched.
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry e;
    e.name = narrow(name);
    // A link or junction to a folder is a reparse point and is listed as no folder, so it can be
    // told from a real one.
    e.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
               (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries->push_back(std::move(e));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

bool os_current_dir(std::string* out, std::string* err) {
  // Asked with no buffer, the call returns the length including the terminating zero: 8 for
  // "C:\work". The resize below removes that zero, which would otherwise end up in *out.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  if (n == 0 || GetCurrentDirectoryW(n, dir.data()) == 0) return fail(err);
  dir.resize(dir.size() - 1);
  *out = narrow(dir);
  return true;
}
