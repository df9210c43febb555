#pragma once
// Optional libraries loaded on first use, so that starting the program
// does not pay for what it may never need.
//
// A module is a library of ours, lib<name>.so in the program's folder,
// that carries one layer's part on a large library (sound output on Qt
// Multimedia, the keyring on QtKeychain, TLS on OpenSSL) and hands it over through one
// extern "C" entry point. A plain library (libcurl, GPGME) is opened by its
// file name. Either way a failure gives a reason to report; callers then
// switch the feature off.
#include <QByteArray>
#include <QString>

// Entry points of the modules are exported; everything else stays hidden.
#define ZIRK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace zirk::platform {

// The folder modules are looked up in: the running program's folder unless
// set (tests point it elsewhere). An empty folder restores the default.
QString ModuleFolder();
void SetModuleFolder(const QString& folder);

// Opens lib<name>.so from the module folder (once; kept for the life of the
// program) and returns the address of its entry point. Null with the reason
// in error when the file or the entry point is missing.
void* LoadModuleEntry(const char* name, const char* entry, QString& error);

// Opens a plain library by file name (the system's search path) or path,
// kept for the life of the program. Null with the reason in error.
void* OpenLibrary(const QByteArray& fileName, QString& error);
// The address of a symbol of a library OpenLibrary opened; null when missing.
void* LibrarySymbol(void* library, const char* name);

// The modules and libraries loaded on first use.
inline constexpr auto SoundModule = "zirksound";        // sound output (Qt Multimedia)
inline constexpr auto KeychainModule = "zirkkeychain";  // the desktop keyring (QtKeychain)
inline constexpr auto CryptoModule = "zirkcrypto";      // hashes, Blowfish, random bytes (Crypto++)
inline constexpr auto TlsModule = "zirktls";            // TLS connections (OpenSSL)
inline constexpr auto CurlDefaultLibrary = "libcurl.so.4";    // platform/http
inline constexpr auto GpgmeDefaultLibrary = "libgpgme.so.11"; // platform/pgp
// The libcurl and GPGME files loaded from now on (tests name missing ones);
// empty for the default. A library once loaded stays loaded.
void SetCurlLibrary(const QByteArray& fileName);
void SetGpgmeLibrary(const QByteArray& fileName);

}  // namespace zirk::platform
