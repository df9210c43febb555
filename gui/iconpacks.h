#pragma once
// Picture archives in zip format: icon packs ("icons/*.zip" beside the
// program: status pictures for gateway contacts, single contacts or the
// whole program) and smiley sets (".jisp": a zip archive described by its
// "icondef.xml"), with the small zip reader both share.
//
// Entries are only ever read into memory; their names are lookup keys
// inside the archive and never become paths. Archives with too many
// entries and entries larger than MaxZipEntryBytes are not read.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TImageList;

// Bounds for archives from outside.
inline constexpr qint64 MaxZipEntryBytes = 4 * 1024 * 1024;
inline constexpr qint64 MaxZipEntries = 4096;
// Largest side of a picture read from a pack.
inline constexpr int MaxPackPictureSide = 4096;

// Cells of an icon pack's strip: online, chat, away, extended away, do not
// disturb, offline. Every pack puts exactly this many pictures into the
// shared list.
inline constexpr int IconPackCells = 6;
inline constexpr int IconPackCellSize = 16;

// The uncompressed content of the entry Name (found without regard to
// case); empty when the archive is missing or unreadable, the entry is
// missing, too large, encrypted, shorter than recorded or fails its CRC.
QByteArray ReadZipFile(const QString& zipPath, const QString& name);

struct TZipEntry
{
    QString Name;
    QByteArray Content;  // empty when it could not be read
};
// ReadZipFile for every entry of the list, opening the archive once.
void ReadZipFiles(const QString& zipPath, QList<TZipEntry>& entries);

// One loaded icon pack.
class TCustomIcon
{
public:
    QImage Bitmap;  // the picture strip
    QString Title;
    QString Prefix;
    QString ServiceType;
    QString FileName;  // the zip file's name without folder
    QRgb TransparentColor = 0xFF00FF;
    int FirstImage = 0;  // first cell in the shared image list; 0 before

    // Reads the pack; null with the error "Invalid icon file" when it has
    // no readable strip.
    static std::unique_ptr<TCustomIcon> Create(const QString& zipPath, QString* error = nullptr);

    // Cell Index of the strip on a 16 by 16 picture filled with the
    // transparent colour (all transparent colour where the strip is short).
    QImage Cell(int index) const;
};

// The loaded icon packs in load order.
extern std::vector<std::unique_ptr<TCustomIcon>> IconPacks;

// (Re)loads IconPacks from "icons/*.zip" of the program folder, in name
// order; packs that cannot be read are skipped.
void LoadIconPacks();
void LoadIconPacksFrom(const QString& folder);
void FreeIconPacks();

// Appends the six cells of every pack to the list and records each pack's
// FirstImage.
void AppendIconPackPictures(TImageList& images);

// Pictures 0-5 from the last pack titled Title, or the built-in 15-20 when
// none is; then picture 84 from picture 0 and 21. False when the built-in
// ones were used.
bool ApplyStatusIconSet(TImageList& images, const QString& title);

// ---- smiley sets ----------------------------------------------------------

// One decoded smiley picture, shared by all codes of its smiley.
class TSmileyPicture
{
public:
    QByteArray Format;  // "bmp", "gif", "jpg", "png"
    QByteArray Data;    // the entry's bytes (an animated GIF plays from them)
    QImage Image;       // the first frame; bitmaps have fuchsia transparent
};

struct TSmileyEntry
{
    QString Code;
    std::shared_ptr<const TSmileyPicture> Picture;
};
using TSmileyList = QList<TSmileyEntry>;

// A loaded smiley set: codes in file order (the picker's order) and by
// length, longest first (the order of matching), and the file.
//
// Loading does nothing for the file already loaded or a missing file; a
// file that is not ".jisp" clears the set; an archive without a readable,
// well-formed "icondef.xml" leaves the set as it is.
void LoadSmileySet(const QString& path, TSmileyList& smileyNames, TSmileyList& smileyPictures,
                   QString& smileySetPath);
void ClearSmileySet(TSmileyList& smileyNames, TSmileyList& smileyPictures, QString& smileySetPath);

// The same three lists in one place.
struct TSmileySet
{
    TSmileyList SmileyNames;
    TSmileyList SmileyPictures;
    QString SmileySetPath;

    void LoadSmileySet(const QString& path) { ::LoadSmileySet(path, SmileyNames, SmileyPictures, SmileySetPath); }
    void ClearSmileySet() { ::ClearSmileySet(SmileyNames, SmileyPictures, SmileySetPath); }
};

// The picture of a smiley entry from its bytes by the extension of its
// name; null for an unknown extension or unreadable data.
std::shared_ptr<const TSmileyPicture> DecodeSmileyPicture(const QString& entryName,
                                                          const QByteArray& data);
// Entries ordered by code length, longest first; equal lengths keep their
// order.
TSmileyList SmileysByLength(const TSmileyList& names);
