/*
 * Reads icon packs and smiley sets out of zip archives and feeds the packs' pictures into an image
 * list. TZipReader indexes an archive once and returns entries by name; TCustomIcon::Create turns
 * an archive into a strip of cells, and LoadSmileySet turns one into codes with decoded pictures.
 * IconPacks owns the loaded packs, so they must be loaded before AppendIconPackPictures numbers
 * their cells or ApplyStatusIconSet looks one up by title. The folder and smiley loaders leave out
 * what they cannot read and go on.
 */
#include "gui/iconpacks.h"

#include "core/inifile32.h"
#include "core/parsecolor.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/resmodule.h"
#include "platform/storefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>

#include <unzip.h>

#include <cstring>

// Owns the packs. Loading or freeing destroys them, so a raw pointer to a pack must not be kept
// across either.
std::vector<std::unique_ptr<TCustomIcon>> IconPacks;

// ---- zip reader -----------------------------------------------------------

namespace {

// Archives up to this size are read whole and their directories walked in
// memory; larger ones are read through the file.
constexpr qint64 MaxArchiveInMemory = 64 * 1024 * 1024;

// The bytes of an archive as minizip's file functions: through the file,
// its reads of a few bytes each and its seeks cost system calls.
struct TMemoryArchive
{
    QByteArray Data;
    ZPOS64_T Pos = 0;

    static voidpf ZCALLBACK Open(voidpf opaque, const void*, int mode)
    {
        if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0)
            return nullptr;
        // The archive object itself serves as the stream handle: minizip passes it back to the
        // functions below, which cast it again.
        static_cast<TMemoryArchive*>(opaque)->Pos = 0;
        return opaque;
    }
    static uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size)
    {
        auto* a = static_cast<TMemoryArchive*>(stream);
        const ZPOS64_T total = ZPOS64_T(a->Data.size());
        // With 100 bytes and Pos at 90, a request for 30 gives 10. The comparison comes first
        // because the subtraction is unsigned and would wrap to a huge count once Pos lies past
        // the end.
        const ZPOS64_T n = a->Pos < total ? qMin<ZPOS64_T>(size, total - a->Pos) : 0;
        if (n > 0)
            memcpy(buf, a->Data.constData() + a->Pos, size_t(n));
        a->Pos += n;
        return uLong(n);
    }
    static uLong ZCALLBACK Write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) { return static_cast<TMemoryArchive*>(stream)->Pos; }
    // As a file allows, a place past the end reads nothing.
    static long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto* a = static_cast<TMemoryArchive*>(stream);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            a->Pos = offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_CUR:
            a->Pos += offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_END:
            a->Pos = ZPOS64_T(a->Data.size()) + offset;
            return 0;
        default:
            return -1;
        }
    }
    static int ZCALLBACK Close(voidpf, voidpf) { return 0; }
    static int ZCALLBACK Error(voidpf, voidpf) { return 0; }
};

// An open archive with the positions of its entries by lower-case name.
class TZipReader
{
public:
    explicit TZipReader(const QString& path)
    {
        bool tooLarge = false;
        // Three outcomes: the bytes are in memory, the file is too large and is opened by path
        // instead, or it could not be read and m_file stays null, which makes Read return nothing.
        if (zirk::platform::ReadRegularFile(QFile::encodeName(path), MaxArchiveInMemory, m_memory.Data,
                                            &tooLarge)) {
            zlib_filefunc64_def io{};
            io.zopen64_file = TMemoryArchive::Open;
            io.zread_file = TMemoryArchive::Read;
            io.zwrite_file = TMemoryArchive::Write;
            io.ztell64_file = TMemoryArchive::Tell;
            io.zseek64_file = TMemoryArchive::Seek;
            io.zclose_file = TMemoryArchive::Close;
            io.zerror_file = TMemoryArchive::Error;
            // minizip keeps this pointer while the archive is open. The class therefore cannot be
            // copied, and the destructor closes the archive before m_memory goes.
            io.opaque = &m_memory;
            m_file = unzOpen2_64("", &io);
        } else if (tooLarge) {
            m_file = unzOpen64(QFile::encodeName(path).constData());
        }
        if (!m_file)
            return;
        unz_global_info64 info{};
        // An archive that records too many entries is refused as a whole, not cut to the limit.
        if (unzGetGlobalInfo64(m_file, &info) != UNZ_OK || info.number_entry > ZPOS64_T(MaxZipEntries)) {
            Close();
            return;
        }
        IndexEntries();
    }
    ~TZipReader() { Close(); }
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    bool IsOpen() const { return m_file != nullptr; }

    // Finds the entry by its lower-case name, jumps to its recorded position and unpacks it. An
    // empty result stands for every failure and for an entry without content alike, so callers
    // cannot tell a missing entry from a damaged one.
    QByteArray Read(const QString& name)
    {
        if (!m_file)
            return {};
        const auto it = m_entries.constFind(name.toLower());
        if (it == m_entries.constEnd())
            return {};
        unz64_file_pos pos = it.value();
        if (unzGoToFilePos64(m_file, &pos) != UNZ_OK)
            return {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return {};
        // Encrypted or oversized entries are not read.
        if ((info.flag & 1) != 0 || info.uncompressed_size > ZPOS64_T(MaxZipEntryBytes) ||
            info.uncompressed_size == 0)
            return {};
        if (unzOpenCurrentFile(m_file) != UNZ_OK)
            return {};
        QByteArray data(qsizetype(info.uncompressed_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            // One call may deliver less than asked for, so the loop goes on at got until the
            // recorded size is reached. Zero means an early end and a negative value an error;
            // both leave got short, which is caught below.
            const int n = unzReadCurrentFile(m_file, data.data() + got, unsigned(data.size() - got));
            if (n <= 0)
                break;
            got += n;
        }
        // Having read the recorded size, closing checks the CRC.
        const int closed = unzCloseCurrentFile(m_file);
        if (got < data.size() || closed != UNZ_OK)
            return {};
        return data;
    }

private:
    void IndexEntries()
    {
        qint64 count = 0;
        // The limit is applied again to the walk itself, so that it does not depend on the count
        // the archive records about itself.
        for (int rc = unzGoToFirstFile(m_file); rc == UNZ_OK && count < MaxZipEntries;
             rc = unzGoToNextFile(m_file), ++count) {
            unz_file_info64 info{};
            char name[1024];
            if (unzGetCurrentFileInfo64(m_file, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                break;
            // minizip cuts a name to the buffer but reports its full length. A name of 1023 bytes
            // still fits; from 1024 on the entry is skipped, since reading that many bytes would
            // run past the buffer. The walk still moves on to the next entry.
            if (info.size_filename >= sizeof name)
                continue;
            const QByteArray raw(name, qsizetype(info.size_filename));
            // Bit 11: the name is UTF-8.
            const QString key = ((info.flag & 0x800) != 0 ? QString::fromUtf8(raw) : QString::fromLatin1(raw))
                                    .toLower();
            unz64_file_pos pos{};
            if (unzGetFilePos64(m_file, &pos) != UNZ_OK)
                break;
            // The first entry of a name wins.
            if (!m_entries.contains(key))
                m_entries.insert(key, pos);
        }
    }

    void Close()
    {
        if (m_file)
            unzClose(m_file);
        m_file = nullptr;
    }

    TMemoryArchive m_memory;  // the archive's bytes, read once
    unzFile m_file = nullptr;
    QHash<QString, unz64_file_pos> m_entries;
};

// A picture of at most MaxPackPictureSide on each side; null otherwise.
QImage ReadPicture(const QByteArray& data, const QByteArray& format)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // The named format's own reader first: asking every image plug-in
    // whether it takes the format loads them all. Content of another
    // format still gets the full search.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead()) {
        // The first attempt may have consumed bytes, so the buffer is rewound, and setting the
        // device anew makes the reader drop the handler it chose before.
        buffer.seek(0);
        reader.setDevice(nullptr);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(true);
    }
    // The size comes from the header, before the pixels are decoded, so an oversized picture never
    // takes the memory it claims. A picture whose reader cannot tell its size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxPackPictureSide || size.height() > MaxPackPictureSide)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

// A colour value ($00BBGGRR) as an RGB value.
QRgb ColorToRgb(uint32_t colour)
{
    // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

}  // namespace

QByteArray ReadZipFile(const QString& zipPath, const QString& name)
{
    TZipReader zip(zipPath);
    return zip.Read(name);
}

void ReadZipFiles(const QString& zipPath, QList<TZipEntry>& entries)
{
    // One reader serves the whole list, where a ReadZipFile call per name would read and index the
    // archive again each time. Names not found get empty content.
    TZipReader zip(zipPath);
    for (TZipEntry& e : entries)
        e.Content = zip.Read(e.Name);
}

// ---- icon packs -------------------------------------------------------------

std::unique_ptr<TCustomIcon> TCustomIcon::Create(const QString& zipPath, QString* error)
{
    // The entry "icondef" is an ini text that names the bitmap and its transparent colour. Title,
    // Prefix and ServiceType may stay empty, but without a readable bitmap there is no pack.
    auto pack = std::make_unique<TCustomIcon>();
    pack->FileName = QFileInfo(zipPath).fileName();
    pack->FirstImage = 0;

    TZipReader zip(zipPath);
    QByteArray file;
    const QByteArray def = zip.Read(QStringLiteral("icondef"));
    if (!def.isEmpty()) {
        QBuffer buffer;
        buffer.setData(def);
        buffer.open(QIODevice::ReadOnly);
        const std::unique_ptr<TIniFile32> ini = TIniFile32::CreateFromStream(&buffer);
        const auto read = [&ini](const char* key) {
            return QString::fromUtf8(ini->ReadString("icondef", key, QByteArray()));
        };
        pack->Title = read("title");
        pack->Prefix = read("prefix");
        pack->ServiceType = read("type");
        file = ini->ReadString("icondef", "file", QByteArray());
        const QString transparent = QString::fromUtf8(ini->ReadString("icondef", "transparent", "Fuchsia"));
        uint32_t colour = 0;
        // A colour text that does not parse, or that means no colour, falls back to fuchsia,
        // because cells are always filled and masked with some colour.
        if (ParseColorText(transparent, false, colour) && colour != ColorNone)
            pack->TransparentColor = ColorToRgb(colour);
        else
            pack->TransparentColor = FuchsiaRgb;
    }
    if (!file.isEmpty())
        pack->Bitmap = ReadPicture(zip.Read(QString::fromUtf8(file)), "bmp");
    if (pack->Bitmap.isNull()) {
        if (error)
            *error = QStringLiteral("Invalid icon file");
        return nullptr;
    }
    return pack;
}

QImage TCustomIcon::Cell(int index) const
{
    QImage cell(IconPackCellSize, IconPackCellSize, QImage::Format_RGB32);
    // Cell i begins at i times the cell size. Where the strip is too short or too low nothing is
    // drawn, and the fill keeps that part transparent once the cell is masked.
    cell.fill(TransparentColor);
    QPainter p(&cell);
    p.drawImage(QPoint(0, 0), Bitmap,
                QRect(index * IconPackCellSize, 0, IconPackCellSize, IconPackCellSize));
    p.end();
    return cell;
}

void LoadIconPacksFrom(const QString& folder)
{
    IconPacks.clear();
    const QDir dir(folder);
    // Sorting by name fixes the order of the packs, and with it the picture numbers they get later
    // and which of two packs with the same title is chosen.
    const QStringList files =
        NamesWithSuffix(dir.entryList(QDir::Files | QDir::Readable, QDir::Name), QLatin1StringView("zip"));
    for (const QString& name : files) {
        if (std::unique_ptr<TCustomIcon> pack = TCustomIcon::Create(dir.filePath(name)))
            IconPacks.push_back(std::move(pack));
    }
}

void LoadIconPacks()
{
    LoadIconPacksFrom(ProgramDir() + QStringLiteral("/icons"));
}

void FreeIconPacks()
{
    IconPacks.clear();
}

void AppendIconPackPictures(TImageList& images)
{
    // Each cell is cut and masked when first shown, from the strip as it is
    // now.
    for (const auto& pack : IconPacks) {
        // Taken before the pack's cells are added, so cell i is picture FirstImage + i: with 200
        // pictures in the list, the pack begins at 200.
        pack->FirstImage = images.Count();
        // The functions keep their own copy, so they still work after IconPacks is cleared. The
        // copies share the bitmap's pixels, which keeps one per cell cheap.
        const TCustomIcon strip = *pack;
        for (int i = 0; i < IconPackCells; ++i)
            images.AddLater([strip, i] { return MaskedPixmap(strip.Cell(i), strip.TransparentColor); });
    }
}

bool ApplyStatusIconSet(TImageList& images, const QString& title)
{
    const TCustomIcon* chosen = nullptr;
    if (!title.isEmpty()) {
        for (const auto& pack : IconPacks) {
            // The search does not stop at a match, so the last pack with this title wins.
            if (pack->Title == title)
                chosen = pack.get();
        }
    }
    // The built-in pictures are drawn when first shown, and so are their
    // copies here.
    for (int i = 0; i < IconPackCells; ++i) {
        if (chosen)
            images.ReplaceMasked(Pic::StatusOnline + i, chosen->Cell(i), chosen->TransparentColor);
        else
            images.ReplaceLater(Pic::StatusOnline + i,
                                [&images, i] { return images.Pixmap(Pic::BuiltinStatusOnline + i); });
    }
    // The invisible picture: the online picture with the overlay on it.
    if (images.Valid(Pic::StatusOnline)) {
        // The online picture is fetched when this runs, not now, so it is the one the loop above
        // put in place. Painting goes to a detached copy and leaves the online picture unchanged.
        images.ReplaceLater(Pic::Invisible, [&images] {
            QPixmap invisible = images.Pixmap(Pic::StatusOnline);
            if (!invisible.isNull()) {
                QPainter p(&invisible);
                images.Draw(p, 0, 0, Pic::InvisibleOverlay);
            }
            return invisible;
        });
    }
    // False also for a title that no pack has; the built-in pictures are then in place.
    return chosen != nullptr;
}

// ---- smiley sets ------------------------------------------------------------

std::shared_ptr<const TSmileyPicture> DecodeSmileyPicture(const QString& entryName, const QByteArray& data)
{
    // The ending of the name decides the format, and other endings are refused without looking at
    // the data.
    const QString ext = QFileInfo(entryName).suffix().toLower();
    QByteArray format;
    if (ext == u"bmp")
        format = "bmp";
    else if (ext == u"gif")
        format = "gif";
    else if (ext == u"jpg" || ext == u"jpeg")
        format = "jpg";
    else if (ext == u"png")
        format = "png";
    else
        return nullptr;
    QImage image = ReadPicture(data, format);
    if (image.isNull())
        return nullptr;
    auto picture = std::make_shared<TSmileyPicture>();
    picture->Format = format;
    picture->Data = data;
    // In a bitmap fuchsia stands for transparent; the other formats keep the transparency they
    // carry. For an animated GIF this is the first frame, while Data holds the whole file.
    picture->Image = format == "bmp" ? MaskedPixmap(image, FuchsiaRgb).toImage() : image;
    return picture;
}

TSmileyList SmileysByLength(const TSmileyList& names)
{
    TSmileyList out = names;
    // Longer codes come first, so a search in this order meets ":-))" before ":-)", which is its
    // beginning. The stable sort keeps codes of equal length in their given order.
    std::stable_sort(out.begin(), out.end(), [](const TSmileyEntry& a, const TSmileyEntry& b) {
        return a.Code.size() > b.Code.size();
    });
    return out;
}

void ClearSmileySet(TSmileyList& smileyNames, TSmileyList& smileyPictures, QString& smileySetPath)
{
    // Pictures are shared by their codes and go with the last of them.
    smileyNames.clear();
    smileyPictures.clear();
    smileySetPath.clear();
}

void LoadSmileySet(const QString& path, TSmileyList& smileyNames, TSmileyList& smileyPictures,
                   QString& smileySetPath)
{
    // A set already loaded is not read again, and a path that is no file leaves the current set
    // alone. A file with another ending than jisp, however, clears it.
    if (path == smileySetPath || !QFileInfo(path).isFile())
        return;
    if (QFileInfo(path).suffix().toLower() != u"jisp") {
        ClearSmileySet(smileyNames, smileyPictures, smileySetPath);
        return;
    }
    // The archive is opened once for the description and its pictures.
    TZipReader zip(path);
    const QByteArray xml = zip.Read(QStringLiteral("icondef.xml"));
    if (xml.isEmpty())
        return;
    const std::unique_ptr<TXMLTag> root = ParseXmlString(xml);
    if (!root)
        return;
    // The old set is dropped only here, once the new description has been parsed; an archive that
    // fails before this point leaves the old set in use.
    ClearSmileySet(smileyNames, smileyPictures, smileySetPath);
    smileySetPath = path;

    const TXMLTags icons = root->ChildrenNamed("icon");
    // Every picture entry named, each read once.
    QList<TZipEntry> entries;
    // Maps a picture name to its index in entries: two icons that both name smile.png share one
    // entry, and it is unpacked once.
    QHash<QString, qsizetype> entryIndex;
    for (const TXMLTag* icon : icons) {
        for (const TXMLTag* graphic : icon->ChildrenNamed("graphic")) {
            const QString name = graphic->GetText().trimmed();
            if (!name.isEmpty() && !entryIndex.contains(name)) {
                entryIndex.insert(name, entries.size());
                entries.append({name, QByteArray()});
            }
        }
    }
    for (TZipEntry& e : entries)
        e.Content = zip.Read(e.Name);

    for (const TXMLTag* icon : icons) {
        QStringList codes;
        QString graphic;
        for (int i = 0; i < icon->ChildCount(); ++i) {
            const TXMLTag* child = icon->Child(i);
            const QString text = child->GetText();
            if (child->Name() == "text" && !text.trimmed().isEmpty()) {
                // The default text goes to the front: ":)" followed by a default ":-)" gives
                // ":-)", ":)". Codes keep their outer spaces; trimming is just for the test
                // whether they are blank.
                if (child->GetAttribute("default") == u"true")
                    codes.prepend(text);
                else
                    codes.append(text);
            } else if (child->Name() == "graphic" && !text.trimmed().isEmpty()) {
                // When an icon names several graphics, the last one counts.
                graphic = text.trimmed();
            }
        }
        if (graphic.isEmpty() || codes.isEmpty())
            continue;
        const QByteArray& content = entries[entryIndex.value(graphic)].Content;
        if (content.isEmpty())
            continue;
        const std::shared_ptr<const TSmileyPicture> picture = DecodeSmileyPicture(graphic, content);
        if (!picture)
            continue;
        // The codes of an icon share one decoded picture, which lives as long as an entry in
        // either list holds it.
        for (const QString& code : codes)
            smileyNames.append({code, picture});
    }
    // smileyNames keeps the order of the description; smileyPictures holds the same entries,
    // longest code first.
    smileyPictures = SmileysByLength(smileyNames);
}
