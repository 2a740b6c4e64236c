#pragma once
// An I/O failure as the operation log records it: the kind's name and, when the
// failure came from Windows, its error code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics {

enum class IoErrorKind {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable, NetworkUnreachable,
  ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable, NetworkDown, BrokenPipe, AlreadyExists,
  WouldBlock, NotADirectory, IsADirectory, DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop,
  StaleNetworkFileHandle, InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
  InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof, OutOfMemory, InProgress,
  Other, Uncategorized,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // The Windows error code (or an HRESULT held as its 32 bits) when Windows reported it.
  std::optional<std::int32_t> os_code;
  // For failures the program raises itself: their message ("Log is busy").
  std::string message;
};

// The kind's name as the log writes it in `error_kind` ("NotFound", ...).
[[nodiscard]] std::string_view io_error_kind_name(IoErrorKind kind);

// The kind of a Windows error code; codes without a kind of their own (32 and 33
// among them) are `Uncategorized`.
[[nodiscard]] IoErrorKind io_error_kind_of_code(std::int32_t code);

// A failure reported by Windows with this code.
[[nodiscard]] IoError os_error(std::int32_t code);
// A failure the program raises itself.
[[nodiscard]] IoError custom_error(IoErrorKind kind, std::string message);

// Display text: the system's message for the code followed by " (os error n)", or
// the custom message.
[[nodiscard]] std::string io_error_text(const IoError& error);

}  // namespace tv::diagnostics
