// Fuzz entry of the pack reader: a zip archive is written to a scratch
// folder and read the ways the program reads packs: as a smiley set (its
// "icondef.xml" and the pictures it names), as an icon pack (its "icondef"
// description and picture strip) and entry by entry.
//
// Input: byte 0, bit 0 clear: the rest is the archive as it stands. Bit 0
// set: the rest is a list of entries separated by lines "=====", each a
// line with the entry's name and then its content; they are written into a
// fresh archive, stored (bit 1) or compressed, so that the contents are
// reached past the archive's checksums.

#include "fuzz/fuzzsupport.h"
#include "gui/iconpacks.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zip.h>

namespace {

using zirk::fuzz::Require;

// Pictures need a GUI application; the offscreen platform needs no display.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "iconpacks_fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

// The archive is made in memory and written once: through a file, the zip
// writer's small writes and seeks cost a system call each.
struct TMemoryZip
{
    QByteArray Data;
    ZPOS64_T Pos = 0;

    static voidpf ZCALLBACK Open(voidpf opaque, const void*, int) { return opaque; }
    static uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size)
    {
        auto* z = static_cast<TMemoryZip*>(stream);
        const ZPOS64_T total = ZPOS64_T(z->Data.size());
        const ZPOS64_T n = z->Pos < total ? std::min<ZPOS64_T>(size, total - z->Pos) : 0;
        if (n > 0)
            memcpy(buf, z->Data.constData() + z->Pos, size_t(n));
        z->Pos += n;
        return uLong(n);
    }
    static uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buf, uLong size)
    {
        auto* z = static_cast<TMemoryZip*>(stream);
        if (z->Pos + size > ZPOS64_T(z->Data.size()))
            z->Data.resize(qsizetype(z->Pos + size));
        memcpy(z->Data.data() + z->Pos, buf, size);
        z->Pos += size;
        return size;
    }
    static ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) { return static_cast<TMemoryZip*>(stream)->Pos; }
    static long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto* z = static_cast<TMemoryZip*>(stream);
        const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                              : origin == ZLIB_FILEFUNC_SEEK_CUR ? z->Pos
                                                                 : ZPOS64_T(z->Data.size());
        z->Pos = base + offset;
        return 0;
    }
    static int ZCALLBACK Close(voidpf, voidpf) { return 0; }
    static int ZCALLBACK Error(voidpf, voidpf) { return 0; }
};

bool WriteEntries(const QString& path, const QByteArray& list, bool stored)
{
    TMemoryZip archive;
    zlib_filefunc64_def io{};
    io.zopen64_file = TMemoryZip::Open;
    io.zread_file = TMemoryZip::Read;
    io.zwrite_file = TMemoryZip::Write;
    io.ztell64_file = TMemoryZip::Tell;
    io.zseek64_file = TMemoryZip::Seek;
    io.zclose_file = TMemoryZip::Close;
    io.zerror_file = TMemoryZip::Error;
    io.opaque = &archive;
    zipFile z = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
    if (!z)
        return false;
    bool ok = true;
    qsizetype from = 0;
    const QByteArray separator("\n=====\n");
    while (ok && from <= list.size()) {
        qsizetype to = list.indexOf(separator, from);
        if (to < 0)
            to = list.size();
        const QByteArray chunk = list.mid(from, to - from);
        const qsizetype nl = chunk.indexOf('\n');
        const QByteArray name = nl < 0 ? chunk : chunk.left(nl);
        const QByteArray content = nl < 0 ? QByteArray() : chunk.mid(nl + 1);
        zip_fileinfo info{};
        // The smallest compressor: its default tables, set up for every
        // entry, cost more than the rest of the input.
        ok = zipOpenNewFileInZip3_64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -9, 1,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, 0)
             == ZIP_OK;
        ok = ok && zipWriteInFileInZip(z, content.constData(), unsigned(content.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(z) == ZIP_OK;
        from = to + separator.size();
    }
    if (zipClose(z, nullptr) != ZIP_OK || !ok)
        return false;
    zirk::fuzz::WriteAll(path, archive.Data);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    EnsureApplication();
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    static const QString path = zirk::fuzz::ScratchFolder() + QStringLiteral("/fuzz.jisp");
    // Each way writes the file whole (or leaves the input unread).
    if (data[0] & 1) {
        if (!WriteEntries(path, rest, data[0] & 2))
            return 0;
    } else {
        zirk::fuzz::WriteAll(path, rest);
    }

    qsizetype sink = 0;
    TSmileySet set;
    set.LoadSmileySet(path);
    Require(set.SmileyNames.size() == set.SmileyPictures.size());
    for (const TSmileyEntry& e : set.SmileyPictures) {
        Require(e.Picture && !e.Picture->Image.isNull());
        sink += e.Code.size();
    }

    QString error;
    if (const std::unique_ptr<TCustomIcon> pack = TCustomIcon::Create(path, &error)) {
        for (int i = 0; i < IconPackCells; ++i)
            sink += pack->Cell(i).width();
    } else {
        Require(!error.isEmpty());
    }

    QList<TZipEntry> entries = {{QStringLiteral("icondef.xml"), {}}, {QStringLiteral("ICONDEF"), {}}};
    ReadZipFiles(path, entries);
    Require(entries[0].Content == ReadZipFile(path, QStringLiteral("ICONDEF.XML")));
    for (const TZipEntry& e : entries)
        Require(e.Content.size() <= MaxZipEntryBytes);
    return sink < 0 ? 1 : 0;
}
