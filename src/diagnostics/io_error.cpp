/*
 * Maps Windows error codes to kinds and kinds to their logged names, and builds the two sorts of
 * IoError. os_error stores a code with the kind derived from it and no message; custom_error
 * stores a given kind and message and no code. Nothing here keeps state.
 */
#include "diagnostics/io_error.hpp"

#include <array>
#include <utility>

namespace tv::diagnostics {
namespace {

// The enumerator's value is the index into this table, so the names must stand in the order of
// IoErrorKind.
constexpr std::array kind_names{
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable", "NetworkUnreachable",
    "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable", "NetworkDown", "BrokenPipe", "AlreadyExists",
    "WouldBlock", "NotADirectory", "IsADirectory", "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop",
    "StaleNetworkFileHandle", "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
    "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock", "CrossesDevices", "TooManyLinks",
    "InvalidFilename", "ArgumentListTooLong", "Interrupted", "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress",
    "Other", "Uncategorized",
};
// This catches a missing or extra name, but not two names swapped.
static_assert(kind_names.size() == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

}  // namespace

// There is no bounds check, so the kind must be one of the declared enumerators.
std::string_view io_error_kind_name(IoErrorKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// System and Winsock codes share one switch, so 5 and 10013 both give PermissionDenied. The code
// is compared whole: an HRESULT such as -2147024891 matches no case and is Uncategorized, even
// though its low 16 bits are 5.
IoErrorKind io_error_kind_of_code(std::int32_t code) {
  using K = IoErrorKind;
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return K::NotFound;
    case 5: case 10013: return K::PermissionDenied;
    case 8: case 14: return K::OutOfMemory;
    case 17: return K::CrossesDevices;
    case 19: return K::ReadOnlyFilesystem;
    case 39: case 112: return K::StorageFull;
    case 80: case 183: return K::AlreadyExists;
    case 87: case 10022: return K::InvalidInput;
    case 109: case 232: return K::BrokenPipe;
    case 120: return K::Unsupported;
    case 121: case 258: case 594: case 995: case 1053: case 1121: case 1460: case 5910: case 7012: case 7040:
    case 8014: case 8226: case 9705: case 10060: case 13805: case 15402: case 15403: return K::TimedOut;
    case 123: case 161: case 206: return K::InvalidFilename;
    case 132: return K::NotSeekable;
    case 145: return K::DirectoryNotEmpty;
    case 170: return K::ResourceBusy;
    case 223: return K::FileTooLarge;
    case 267: return K::NotADirectory;
    case 336: return K::IsADirectory;
    case 1131: return K::Deadlock;
    case 1142: return K::TooManyLinks;
    case 1231: case 10051: return K::NetworkUnreachable;
    case 1232: case 10065: return K::HostUnreachable;
    case 1295: case 10069: return K::QuotaExceeded;
    case 1921: return K::FilesystemLoop;
    case 10035: return K::WouldBlock;
    case 10048: return K::AddrInUse;
    case 10049: return K::AddrNotAvailable;
    case 10050: return K::NetworkDown;
    case 10053: return K::ConnectionAborted;
    case 10054: return K::ConnectionReset;
    case 10057: return K::NotConnected;
    case 10061: return K::ConnectionRefused;
    default: return K::Uncategorized;
  }
}

// The message stays empty because io_error_text looks it up from the code when it is needed.
IoError os_error(std::int32_t code) { return IoError{io_error_kind_of_code(code), code, {}}; }

// Leaving os_code unset is what makes io_error_text return this message unchanged.
IoError custom_error(IoErrorKind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }

}  // namespace tv::diagnostics
