/*
 * Shows a contact's vCard in a tabbed window and lets users edit and publish their own. ShowVCard
 * reuses an open window or creates one and fills it from the cache file or by a request to the
 * server. Either way ShowCard copies Card into the controls and Display then picks the visible
 * pages. The lists, the pictures and the key buttons change Card in their own handlers, while the
 * plain fields are read back on OK. Jid, FullJid, RoomMode and Target must be set before any
 * loading, since the recipient and the ownership test depend on them.
 */
#include "services/vcardform.h"

#include "account/account.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/ownavatar.h"
#include "core/pgpservice.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "core/vcardcache.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/ziutil.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "gui/avatarpictures.h"
#include "gui/filedialogs.h"
#include "gui/grutils.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

// Home page and mail links both go through this replaceable function. The callers check it for
// empty first, so setting it to an empty function turns link opening off.
std::function<void(const QUrl& url)> VCardOpenUrl = [](const QUrl& url) { OpenLink(url, nullptr); };

namespace {

constexpr int FormIcon = 68;
// These two pictures serve twice: as the icon of the entry dialog and as the icon of the matching
// list rows.
constexpr int EmailPicture = 130;
constexpr int PhonePicture = 131;
// Largest side of a card picture that is decoded.
constexpr int MaxCardPictureSide = 4096;
// Length in pixels of the longer side of a preview; ShowPicture derives the other side from it.
constexpr int PreviewSide = 250;

// The card stores the text of the chosen entry, not its position, so entries may be reordered. A
// role from a card that is not listed here is added to the box by SelectOrAppend.
const char* const Occupations[] = {
    "Accounting/Finance", "Computer related (IS, MIS, DP)", "Computer related (WWW)", "Consulting",
    "Education/training", "Engineering", "Executive/senior management", "General administrative/supervisory",
    "Government/Military", "Manufacturing/production/operations", "Professional services (medical, legal, etc.)",
    "Research and development", "Retired", "Sales/marketing/advertising", "Self-employed/owner", "Student",
    "Unemployed/Between Jobs"};

// As with the occupations, the entry's text is what goes into the card. ShowCard looks a card's
// country up by exact text, so changing an entry makes a card with the former text show it as an
// extra item.
const char* const Countries[] = {"Afghanistan", "Albania", "Algeria", "American Samoa", "Andorra", "Angola", "Anguilla", "Antarctica", "Antigua and Barbuda", "Argentina", "Armenia", "Aruba", "Australia", "Austia", "Azerbaijan", "Bahamas", "Bahrain", "Bangladesh", "Barbados", "Belarus", "Belgium", "Belize", "Benin", "Bermuda", "Bhutan", "Bolivia", "Bosnia and Herzogovina", "Botswana", "Bouvet Island", "Brazil", "British Indian Ocean Territory", "Brunei Darussalam", "Bulgaria", "Burkina Faso", "Burundi", "Cambodia", "Cameroon", "Canada", "Care Verde", "Cayman Islands", "Central African Republic", "Chad", "Chile", "China", "Christmas Island", "Cocos (Keeling)", "Islands", "Colobmia", "Comoros", "Congo (Republic of)", "Congo (Democratic Republic of)", "Cook Islands", "Costa Rica", "Cote d'Ivoire", "Croatia", "Cuba", "Cyprus", "Czech Republic", "Denmark", "Djibouti", "Dominica", "Dominican Republic", "East Timor", "Ecuador", "Egypt", "El Salvador", "Equatorial Guinea", "Eritrea", "Estonia", "Ethiopia", "Falkland Islands (Malvinas)", "Faroe Islands", "Fiji", "Finland", "France", "French Guiana", "French Polynesia", "French Southern Territories", "Gabon", "Gambia", "Georgia", "Germany", "Ghana", "Gibraltar", "Greece", "Greenland", "Grenada", "Guadeloupe", "Guam", "Guatemala", "Guinea", "Guinea-Bissau", "Guyana", "Haiti", "Heard Island and McDonald Islands", "Holy See (Vatican City State)", "Honduras", "Hong Kong", "Hungary", "Iceland", "India", "Indonesia", "Iran, Islamic Republic of", "Iraq", "Ireland", "Israel", "Italy", "Jamaica", "Japan", "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Korea, Democratic People's Republic of", "Korea, Republic of", "Kuwait", "Kyrgyzstan", "Lao People's Democratic Republic", "Latvia", "Lebanon", "Lesotho", "Liberia", "Libyan Arab Jamahiriya", "Liechtenstein", "Lithuania", "Luxembourg", "Macau", "Macedonia", "Madagascar", "Malawi", "Malaysia", "Maldives", "Mali", "Malta", "Marshall Islands", "Martinique", "Mauritania", "Mauritius", "Mayotte", "Mexico", "Micronesia, Federated States of", "Moldova, Republic of", "Monaco", "Mongolia", "Montserrat", "Morocoo", "Mozambique", "Myanmar", "Namibia", "Nauru", "Nepal", "Netherlands", "Netherlands Antilles", "New Caledonia", "New Zealand", "Nicaragua", "Niger", "Nigeria", "Niue", "Norfolk Island", "Nothern Mariana Islands", "Norway", "Oman", "Pakistan", "Palau", "Palestinian Territory, Occupied", "Panama", "Papua New Guinea", "Paraguay", "Peru", "Philippines", "Pitcairn", "Poland", "Portugal", "Puerto Rico", "Qatar", "Reunion", "Romania", "Russian Federation", "Rwanda", "Saint Helena", "Saint Kitts and Nevis", "Saint Lucia", "Saint Pierre and Miquelon", "Saint Vincent and the Grenadines", "Samoa", "San Marino", "Sao Tome and Principe", "Saudi Arabia", "Senegal", "Seychelles", "Sierra Leone", "Singapore", "Slovakia", "Slovenia", "Solomon Islands", "Somalia", "South Africa", "South Georgia and the South Sandwich Islands", "Spain", "Sri Lanka", "Sudan", "Suriname", "Svalbard and Jan Mayen Islands", "Swaziland", "Sweden", "Switzerland", "Syrian Arab Republic", "Taiwan, Province of China", "Tajikistan", "Tanzania, United Republic of", "Thailand", "Togo", "Tokelau", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey", "Turkmenistan", "Turks and Caicos Islands", "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates", "United Kingdom", "United States", "United States Minor Outlying Islands", "Uruguay", "Uzbekistan", "Vanuatu", "Venezuela", "Vietnam", "Virgin Islands, British", "Virgin Islands, U.S.", "Wallis and Futuna", "Western Sahara", "Yemen", "Yugoslavia", "Zambia", "Zimbabwe"};

// The grid of a page of labelled fields: a label and its field per column.
QGridLayout* FieldGrid(QWidget* page)
{
    // The first field placed on a page creates the grid and later ones find it as the page's
    // layout. A page that uses this must not be given another layout.
    if (auto* grid = qobject_cast<QGridLayout*>(page->layout()))
        return grid;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(8, 10, 8, 8);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(8);
    // The second column's labels keep a little more room before them.
    grid->setColumnMinimumWidth(0, 90);
    grid->setColumnMinimumWidth(2, 96);
    // Column 4 and row 8 hold no fields and take the spare width and height, which keeps the
    // fields together at the top left. A page with more than eight rows would need a higher
    // stretch row.
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(8, 1);
    return grid;
}

// Puts a label and its field side by side. One logical column covers two grid columns: column 0
// uses grid columns 0 and 1, column 1 uses 2 and 3. The label gets the field's name plus "Label",
// by which it can be found later.
void PlaceField(QWidget* page, const char* name, const char* label, int row, int column, QWidget* field)
{
    QLabel* l = MakeLabel(page, (QByteArray(name) + "Label").constData(), QLatin1String(label), QRect());
    l->setMinimumHeight(22);
    if (column > 0)
        l->setContentsMargins(6, 0, 0, 0);
    field->setMinimumWidth(110);
    QGridLayout* grid = FieldGrid(page);
    grid->addWidget(l, row, column * 2);
    grid->addWidget(field, row, column * 2 + 1);
}

TTeTNTEdit* MakeFieldEdit(QWidget* page, const char* name, const char* label, int row, int column = 0)
{
    auto* edit = Named(new TTeTNTEdit(page), name);
    PlaceField(page, name, label, row, column, edit);
    return edit;
}

QComboBox* MakeCombo(QWidget* page, const char* name, const char* label, int row, int column = 0)
{
    auto* box = Named(new QComboBox(page), name);
    // As wide as the edits; the list shows the long names.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    PlaceField(page, name, label, row, column, box);
    return box;
}

// A page of one big part with its buttons in a column beside it.
void PlaceWithButtons(QWidget* page, QWidget* main, const QList<QWidget*>& buttons)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(8, 8, 6, 8);
    row->setSpacing(6);
    main->setMinimumSize(330, 300);
    // The main part takes the extra width, and the stretch at the end of the column pushes the
    // buttons to the top.
    row->addWidget(main, 1);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    for (QWidget* b : buttons) {
        b->setMinimumSize(88, 28);
        column->addWidget(b);
    }
    column->addStretch(1);
    row->addLayout(column);
}

// Selects the item equal to value (case-insensitive with ignoreCase), else
// adds value and selects it.
void SelectOrAppend(QComboBox* box, const QString& value, bool ignoreCase = false)
{
    const int index = box->findText(value, ignoreCase ? Qt::MatchFixedString : (Qt::MatchExactly | Qt::MatchCaseSensitive));
    // An empty value is never matched but added as an empty entry. The box then shows nothing; if
    // it stayed on its first entry, OK would store that entry in the card although the user never
    // chose it.
    if (index >= 0 && !value.isEmpty()) {
        box->setCurrentIndex(index);
        return;
    }
    box->addItem(value);
    box->setCurrentIndex(box->count() - 1);
}

// Builds the names in bit order by asking for the text of one bit at a time: index 0 asks for 1,
// index 3 for 8. SetTypes and Flags rely on this order, as they take the position in the list as
// the bit number.
QStringList TypeNames(int count, QString (*text)(quint32))
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << text(1u << i);
    return names;
}

// These two adapt the type texts for e-mails and phones to the one signature TypeNames takes. The
// casts match the width of the flags kept in each kind of entry.
QString PhoneName(quint32 bit) { return PhoneTypesText(quint16(bit)); }
QString EmailName(quint32 bit) { return EmailTypesText(quint8(bit)); }

QTreeWidgetItem* AddRow(QTreeWidget* list, const QString& text, const QString& types, int image)
{
    // The constructor appends the row to the list, which then owns it. Without loaded images the
    // row simply has no icon.
    auto* row = new QTreeWidgetItem(list, {text, types});
    if (ResModule && ResModule->Images)
        row->setIcon(0, QIcon(ResModule->Images->Pixmap(image)));
    return row;
}

// Picture kind by MIME type; empty when unknown.
QByteArray FormatOf(const QString& mimeType)
{
    if (mimeType == QLatin1String("image/bmp"))
        return "BMP";
    if (mimeType == QLatin1String("image/gif"))
        return "GIF";
    if (mimeType == QLatin1String("image/jpeg"))
        return "JPEG";
    if (mimeType == QLatin1String("image/png"))
        return "PNG";
    return {};
}

// Gives a null image for anything that cannot be decoded or has a side above the limit: 4096 by
// 4096 passes, 4097 by 10 does not. JPEG has its own decoder, which gets the limit as an argument;
// the other kinds are measured here.
QImage DecodePicture(const QByteArray& bytes, const QByteArray& format)
{
    if (format == "JPEG")
        return DecodeJpeg(bytes, MaxCardPictureSide);
    QImage image;
    if (!image.loadFromData(bytes, format.constData()))
        return {};
    if (image.width() > MaxCardPictureSide || image.height() > MaxCardPictureSide)
        return {};
    return image;
}

// The kind of a picture file by its first bytes.
QByteArray PictureKind(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "JPEG";
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return "GIF";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return "PNG";
    if (bytes.startsWith("BM"))
        return "BMP";
    return {};
}

// BMP needs no case of its own: it and an unknown or empty format both end in the default.
QString Extension(const QByteArray& format)
{
    if (format == "GIF")
        return QStringLiteral(".gif");
    if (format == "JPEG")
        return QStringLiteral(".jpg");
    if (format == "PNG")
        return QStringLiteral(".png");
    return QStringLiteral(".bmp");
}

QString ChosenFile(QFileDialog* dialog)
{
    return RunFileDialog(dialog);
}

}  // namespace

// ---- helpers -------------------------------------------------------------

QImage CardPicture(TVCardEmbeddedObject& object)
{
    // Changes the object it is given. Line breaks and spaces inside the base64 text are removed
    // and the result is stored back, because the length test below counts characters and would
    // fail on wrapped data.
    QString binval = object.BinVal;
    binval.remove(QRegularExpression(QStringLiteral("\\s")));
    object.BinVal = binval;
    const QByteArray format = FormatOf(object.MimeType);
    QImage image;
    // Padded base64 comes in groups of four characters for three bytes, so 8 characters can be
    // valid and 7 cannot. An unknown MIME type skips the decoding as well.
    if (!format.isEmpty() && !binval.isEmpty() && binval.size() % 4 == 0) {
        const auto decoded = QByteArray::fromBase64Encoding(binval.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            image = DecodePicture(*decoded, format);
    }
    // Type and data are kept only together with an image that could be shown. After this an object
    // either has a usable picture or has neither of them; ExtVal is left as it was.
    if (image.isNull()) {
        object.MimeType.clear();
        object.BinVal.clear();
    }
    return image;
}

QUrl HomePageUrl(const QString& text)
{
    QString link = text.trimmed();
    if (link.isEmpty())
        return {};
    const bool web = link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                     || link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!web) {
        // Anything with a scheme of its own is not opened; "host:port" is
        // a host.
        const int colon = link.indexOf(u':');
        const int slash = link.indexOf(u'/');
        static const QRegularExpression hostPort(QStringLiteral("^[^:/?#]+:[0-9]+(?:[/?#]|$)"));
        if (colon >= 0 && (slash < 0 || colon < slash) && !hostPort.match(link).hasMatch())
            return {};
        link.prepend(QStringLiteral("http://"));
    }
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
            && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0))
        return {};
    return url;
}

QUrl MailtoUrl(const QString& address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Everything except letters, digits, "~" and the listed characters is percent-encoded. A "?"
    // becomes "%3F", so text in the address cannot add fields such as a subject to the mail link.
    return QUrl::fromEncoded("mailto:" + QUrl::toPercentEncoding(trimmed, "@.+-_"), QUrl::StrictMode);
}

// ---- entry dialogs --------------------------------------------------------

TVCardEntryForm::TVCardEntryForm(const char* editName, QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(260, 300);
    Edit = Named(new TTeTNTEdit(this), editName);
    Edit->setGeometry(8, 8, 244, 22);
    SettingsList = Named(new QListWidget(this), "SettingsList");
    SettingsList->setGeometry(8, 36, 244, 220);
    OkBtn = MakeButton(this, "OkBtn", QStringLiteral("OK"));
    OkBtn->SetDefault(true);
    OkBtn->setGeometry(76, 264, 85, 28);
    OkBtn->OnClick = [this] { SetModalResult(mrOk); };
    CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Cancel"));
    CancelBtn->SetCancel(true);
    CancelBtn->setGeometry(167, 264, 85, 28);
    CancelBtn->OnClick = [this] { SetModalResult(mrCancel); };
    connect(Edit, &QLineEdit::textChanged, this, [this] { EditChange(); });
}

// Item i stands for bit i of flags, so names must come in bit order, as TypeNames delivers them.
// Earlier items are removed first. With flags 5 the first and third items are checked.
void TVCardEntryForm::SetTypes(const QStringList& names, quint32 flags)
{
    SettingsList->clear();
    for (int i = 0; i < names.size(); ++i) {
        auto* item = new QListWidgetItem(names[i], SettingsList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(flags & (1u << i) ? Qt::Checked : Qt::Unchecked);
    }
}

// The reverse of SetTypes: first and third items checked give 1 | 4 = 5. The callers narrow the
// result to the width of their entry's flags.
quint32 TVCardEntryForm::Flags() const
{
    quint32 flags = 0;
    for (int i = 0; i < SettingsList->count(); ++i) {
        if (SettingsList->item(i)->checkState() == Qt::Checked)
            flags |= 1u << i;
    }
    return flags;
}

// The text may never have changed before the dialog opens, as when an entry is added. The OK
// button therefore gets its first state here.
void TVCardEntryForm::FormShow() { EditChange(); }

void TVCardEntryForm::EditChange() { OkBtn->setEnabled(!Edit->text().trimmed().isEmpty()); }

TEmailAddrForm::TEmailAddrForm(QWidget* parent) : TVCardEntryForm("AddrEdit", parent)
{
    SetCaption(QStringLiteral("E-mail"));
    DoCreate();
    SetIconIndex(EmailPicture);
}

TPhoneNumberForm::TPhoneNumberForm(QWidget* parent) : TVCardEntryForm("NumberEdit", parent)
{
    SetCaption(QStringLiteral("Phone number"));
    DoCreate();
    SetIconIndex(PhonePicture);
}

// ---- the window -----------------------------------------------------------

TVCardForm::TVCardForm(QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("vCard Info"));

    PageControl = Named(new QTabWidget(this), "PageControl");
    PageControl->setMinimumSize(444, 346);
    const auto page = [this](const char* name, const char* caption) {
        // The page needs no parent here, because addTab hands it to the tab widget.
        auto* p = Named(new QWidget(), name);
        PageControl->addTab(p, QLatin1String(caption));
        return p;
    };
    BasicSheet = page("BasicSheet", "Base info");
    PersonalSheet = page("PersonalSheet", "Personal info");
    EMailSheet = page("EMailSheet", "E-mail's");
    PhoneSheet = page("PhoneSheet", "Phones");
    HomeSheet = page("HomeSheet", "Home address");
    WorkSheet = page("WorkSheet", "Work address");
    PhotoSheet = page("PhotoSheet", "Photo");
    LogoSheet = page("LogoSheet", "Logo");
    KeySheet = page("KeySheet", "PGP key");
    CommentsSheet = page("CommentsSheet", "Comments");

    FNEdit = MakeFieldEdit(BasicSheet, "FNEdit", "Full name", 0);
    FirstEdit = MakeFieldEdit(BasicSheet, "FirstEdit", "First name", 1);
    MiddleEdit = MakeFieldEdit(BasicSheet, "MiddleEdit", "Middle name", 2);
    LastEdit = MakeFieldEdit(BasicSheet, "LastEdit", "Last name", 3);
    NicknameEdit = MakeFieldEdit(BasicSheet, "NicknameEdit", "Nickname", 4);
    JidEdit = MakeFieldEdit(BasicSheet, "JidEdit", "JID", 5);

    WebEdit = MakeFieldEdit(PersonalSheet, "WebEdit", "", 0);
    // This label works as a link, so it is looked up under the name PlaceField gave it and then
    // renamed. The event filter handles its clicks and hover.
    PersonalURLLabel = PersonalSheet->findChild<QLabel*>(QStringLiteral("WebEditLabel"));
    PersonalURLLabel->setObjectName(QStringLiteral("PersonalURLLabel"));
    PersonalURLLabel->setText(QStringLiteral("Home page"));
    PersonalURLLabel->setCursor(Qt::PointingHandCursor);
    PersonalURLLabel->installEventFilter(this);
    OccEdit = MakeCombo(PersonalSheet, "OccEdit", "Occupation", 1);
    for (const char* o : Occupations)
        OccEdit->addItem(QLatin1String(o));
    BDayEdit = MakeFieldEdit(PersonalSheet, "BDayEdit", "Birthday", 2);
    GenderEdit = MakeCombo(PersonalSheet, "GenderEdit", "Gender", 3);
    GenderEdit->addItems({QStringLiteral("Not specified"), QStringLiteral("Male"), QStringLiteral("Female")});
    MaritalStatusEdit = MakeFieldEdit(PersonalSheet, "MaritalStatusEdit", "Marital status", 4);
    OrgNameEdit = MakeFieldEdit(PersonalSheet, "OrgNameEdit", "Company", 0, 1);
    OrgUnitEdit = MakeFieldEdit(PersonalSheet, "OrgUnitEdit", "Department", 1, 1);
    OrgTitleEdit = MakeFieldEdit(PersonalSheet, "OrgTitleEdit", "Role", 2, 1);

    // Builds the same address fields on the home and the work page. The prefix keeps object names
    // apart, as in HomeCityEdit and WorkCityEdit, and the reference parameters let it set the
    // form's own members.
    const auto address = [](QWidget* sheet, const char* prefix, TTeTNTEdit*& street1, TTeTNTEdit*& street2,
                            TTeTNTEdit*& city, TTeTNTEdit*& state, TTeTNTEdit*& zip, QComboBox*& country) {
        const QByteArray p(prefix);
        street1 = MakeFieldEdit(sheet, (p + "Street1Edit").constData(), "Street", 0);
        street2 = MakeFieldEdit(sheet, (p + "Street2Edit").constData(), "", 1);
        city = MakeFieldEdit(sheet, (p + "CityEdit").constData(), "City", 2);
        state = MakeFieldEdit(sheet, (p + "StateEdit").constData(), "State", 3);
        zip = MakeFieldEdit(sheet, (p + "ZipEdit").constData(), "Zip", 4);
        country = MakeCombo(sheet, (p + "CountryEdit").constData(), "Country", 5);
        for (const char* c : Countries)
            country->addItem(QString::fromUtf8(c));
    };
    address(HomeSheet, "Home", HomeStreet1Edit, HomeStreet2Edit, HomeCityEdit, HomeStateEdit, HomeZipEdit,
            HomeCountryEdit);
    address(WorkSheet, "Work", WorkStreet1Edit, WorkStreet2Edit, WorkCityEdit, WorkStateEdit, WorkZipEdit,
            WorkCountryEdit);

    CommentsMemo = Named(new TTeTNTMemo(CommentsSheet), "CommentsMemo");
    auto* comments = new QVBoxLayout(CommentsSheet);
    comments->setContentsMargins(8, 8, 8, 8);
    comments->addWidget(CommentsMemo);

    const auto list = [](QWidget* sheet, const char* name, const char* first) {
        auto* l = Named(new QTreeWidget(sheet), name);
        l->setRootIsDecorated(false);
        l->setHeaderLabels({QLatin1String(first), QStringLiteral("Attributes")});
        return l;
    };
    EMailList = list(EMailSheet, "EMailList", "Address");
    PhoneList = list(PhoneSheet, "PhoneList", "Phone");
    const auto side = [](QWidget* sheet, const char* name, const char* caption) {
        return MakeButton(sheet, name, QLatin1String(caption));
    };
    AddAddrButton = side(EMailSheet, "AddAddrButton", "Add");
    EditAddrButton = side(EMailSheet, "EditAddrButton", "Edit");
    RemoveAddrButton = side(EMailSheet, "RemoveAddrButton", "Remove");
    AddNumberButton = side(PhoneSheet, "AddNumberButton", "Add");
    EditNumberButton = side(PhoneSheet, "EditNumberButton", "Edit");
    RemoveNumberButton = side(PhoneSheet, "RemoveNumberButton", "Remove");
    PlaceWithButtons(EMailSheet, EMailList, {AddAddrButton, EditAddrButton, RemoveAddrButton});
    PlaceWithButtons(PhoneSheet, PhoneList, {AddNumberButton, EditNumberButton, RemoveNumberButton});
    AddAddrButton->OnClick = [this] { AddAddrButtonClick(); };
    EditAddrButton->OnClick = [this] { EditAddrButtonClick(); };
    RemoveAddrButton->OnClick = [this] { RemoveAddrButtonClick(); };
    AddNumberButton->OnClick = [this] { AddNumberButtonClick(); };
    EditNumberButton->OnClick = [this] { EditNumberButtonClick(); };
    RemoveNumberButton->OnClick = [this] { RemoveNumberButtonClick(); };
    // The edit and remove buttons depend on the selected row, so each change of selection in
    // either list recomputes them.
    connect(EMailList, &QTreeWidget::itemSelectionChanged, this, [this] { ListButtons(); });
    connect(PhoneList, &QTreeWidget::itemSelectionChanged, this, [this] { ListButtons(); });
    connect(EMailList, &QTreeWidget::itemDoubleClicked, this, [this] { EMailListDblClick(); });
    connect(PhoneList, &QTreeWidget::itemDoubleClicked, this, [this] { PhoneListDblClick(); });

    const auto image = [](QWidget* sheet, const char* name) {
        auto* l = Named(new QLabel(sheet), name);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    PhotoImage = image(PhotoSheet, "PhotoImage");
    LogoImage = image(LogoSheet, "LogoImage");
    LoadPhotoButton = side(PhotoSheet, "LoadPhotoButton", "Load");
    ClearPhotoButton = side(PhotoSheet, "ClearPhotoButton", "Clear");
    SavePhotoButton = side(PhotoSheet, "SavePhotoButton", "Save");
    LoadLogoButton = side(LogoSheet, "LoadLogoButton", "Load");
    ClearLogoButton = side(LogoSheet, "ClearLogoButton", "Clear");
    SaveLogoButton = side(LogoSheet, "SaveLogoButton", "Save");
    PlaceWithButtons(PhotoSheet, PhotoImage, {LoadPhotoButton, ClearPhotoButton, SavePhotoButton});
    PlaceWithButtons(LogoSheet, LogoImage, {LoadLogoButton, ClearLogoButton, SaveLogoButton});
    LoadPhotoButton->OnClick = [this] { LoadPhotoButtonClick(); };
    ClearPhotoButton->OnClick = [this] { ClearPhotoButtonClick(); };
    SavePhotoButton->OnClick = [this] { SavePhotoButtonClick(); };
    LoadLogoButton->OnClick = [this] { LoadLogoButtonClick(); };
    ClearLogoButton->OnClick = [this] { ClearLogoButtonClick(); };
    SaveLogoButton->OnClick = [this] { SaveLogoButtonClick(); };

    PGPMemo = Named(new TTeTNTMemo(KeySheet), "PGPMemo");
    PGPMemo->setFont(QFont(QStringLiteral("Lucida Console")));
    LoadPGPKeyButton = side(KeySheet, "LoadPGPKeyButton", "Load");
    SavePGPKeyButton = side(KeySheet, "SavePGPKeyButton", "Save");
    ClearPGPKeyButton = side(KeySheet, "ClearPGPKeyButton", "Clear");
    ExportPGPKeyButton = side(KeySheet, "ExportPGPKeyButton", "Export");
    ExportPGPKeyButton->setToolTip(QStringLiteral("Export key from keyring"));
    ImportPGPKeyButton = side(KeySheet, "ImportPGPKeyButton", "Import");
    ImportPGPKeyButton->setToolTip(QStringLiteral("Import key into keyring"));
    PlaceWithButtons(KeySheet, PGPMemo,
                     {LoadPGPKeyButton, SavePGPKeyButton, ClearPGPKeyButton, ExportPGPKeyButton, ImportPGPKeyButton});
    LoadPGPKeyButton->OnClick = [this] { LoadPGPKeyButtonClick(); };
    SavePGPKeyButton->OnClick = [this] { SavePGPKeyButtonClick(); };
    ClearPGPKeyButton->OnClick = [this] { ClearPGPKeyButtonClick(); };
    ExportPGPKeyButton->OnClick = [this] { ExportPGPKeyButtonClick(); };
    ImportPGPKeyButton->OnClick = [this] { ImportPGPKeyButtonClick(); };
    // Typing or loading a key changes whether there is something to import, so the import button
    // follows the text.
    connect(PGPMemo, &QPlainTextEdit::textChanged, this, [this] { KeyButtons(); });

    // The dialogs are created once with the window and used again for each choice. The picture and
    // save dialogs serve both the photo and the logo.
    const auto dialog = [this](const char* name, const QString& filter, bool save) {
        QFileDialog* d = NewFileDialog(this, name);
        d->setNameFilter(filter);
        d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        return d;
    };
    OpenPictureDialog = dialog("OpenPictureDialog",
                               QStringLiteral("All (*.gif *.jpg *.jpeg *.bmp *.png);;CompuServe GIF Image (*.gif);;"
                                              "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp);;"
                                              "PNG Image File (*.png)"),
                               false);
    SaveDialog = dialog("SaveDialog", QString(), true);
    const QString keys = QStringLiteral("Text files (*.txt *.asc);;All files (*)");
    OpenPGPKeyDialog = dialog("OpenPGPKeyDialog", keys, false);
    OpenPGPKeyDialog->setDefaultSuffix(QStringLiteral("txt"));
    SavePGPKeyDialog = dialog("SavePGPKeyDialog", keys, true);
    SavePGPKeyDialog->setDefaultSuffix(QStringLiteral("txt"));

    // The photo, logo and key pages set their buttons when they are entered. Pages are compared by
    // pointer, not by index, so the tabs can be reordered without touching this.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* current = PageControl->widget(index);
        if (current == PhotoSheet)
            PhotoSheetEnter();
        else if (current == LogoSheet)
            LogoSheetEnter();
        else if (current == KeySheet)
            KeySheetEnter();
    });

    OkBtn = MakeButton(this, "OkBtn", QStringLiteral("OK"));
    OkBtn->SetDefault(true);
    OkBtn->OnClick = [this] { OKBtnClick(); };
    CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Close"));
    CancelBtn->SetCancel(true);
    CancelBtn->OnClick = [this] { CancelBtnClick(); };
    RefreshButton = MakeButton(this, "RefreshButton", QStringLiteral("Refresh"));
    RefreshButton->OnClick = [this] { RefreshButtonClick(); };

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(8, 8, 8, 8);
    window->setSpacing(10);
    window->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch(1);
    for (TTeSpeedButtonX* b : {OkBtn, CancelBtn, RefreshButton}) {
        b->setMinimumSize(85, 28);
        buttons->addWidget(b);
    }
    window->addLayout(buttons);
    // The window keeps the size its layout asks for and cannot be resized by the user.
    window->setSizeConstraint(QLayout::SetFixedSize);
    DoCreate();
    adjustSize();
    CenterOnScreen(this);
}

TVCardForm::~TVCardForm() = default;

// Starting state until a card is displayed: no OK button, the other button reads Close, and
// Refresh is off. It uses the three bottom buttons, so they must exist before it runs.
void TVCardForm::FormCreate()
{
    SetIconIndex(FormIcon);
    OkBtn->setVisible(false);
    CancelBtn->SetCaption(Translate("messages", QStringLiteral("vcard_Close"), QStringLiteral("Close")));
    RefreshButton->setEnabled(false);
}

// Whether PGP is available is asked again whenever this runs, so the export and import buttons do
// not keep a state from construction.
void TVCardForm::FormShow() { KeyButtons(); }

bool TVCardForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == PersonalURLLabel) {
        QFont font = PersonalURLLabel->font();
        // Underlines the label while the mouse is over it. These events still go on to the base
        // class; the click below ends here.
        if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
            font.setUnderline(e->type() == QEvent::Enter);
            PersonalURLLabel->setFont(font);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            PersonalURLLabelClick();
            return true;
        }
    }
    return TXForm::eventFilter(watched, e);
}

// Target, when set, goes before the account's session. The result can be null, so callers check it
// before use.
IZISession* TVCardForm::Out() const
{
    if (Target)
        return Target;
    return Account().ProtocolSession();
}

bool TVCardForm::IsOnline() const { return Account().Online(); }

// Compares bare JIDs, so the resource makes no difference. Without a session or with an empty own
// JID no card counts as the user's own, which keeps it from being edited or published.
bool TVCardForm::OwnCard() const
{
    const IZISession* out = Out();
    return out && !out->OwnJid().isEmpty() && SameBareJid(Jid, out->OwnJid());
}

// Only the own card can be saved, and only while online, so OK shows just then. The second button
// reads Cancel where there may be changes to drop and Close otherwise.
void TVCardForm::SetButtonsFor(bool own)
{
    if (own) {
        OkBtn->setVisible(IsOnline());
        CancelBtn->SetCaption(Translate("messages", QStringLiteral("vcard_Cancel"), QStringLiteral("Cancel")));
    } else {
        OkBtn->setVisible(false);
        CancelBtn->SetCaption(Translate("messages", QStringLiteral("vcard_Close"), QStringLiteral("Close")));
    }
}

// Call this after ShowCard: in a read-only window UpdatePages decides by the contents of the
// fields which pages to show. It also brings back the window that Fetch has hidden.
void TVCardForm::Display()
{
    UpdatePages(true);
    PageControl->setCurrentWidget(BasicSheet);
    ListButtons();
    RefreshButton->setEnabled(IsOnline());
    show();
}

void TVCardForm::Fetch()
{
    IZISession* out = Out();
    if (!out)
        return;
    ReadOnly = false;
    // The id ties the answer to this request; the wait below matches on it, so other iq answers
    // are not taken for the card.
    RequestId = out->NewRequestId();
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", RequestId);
    // A room occupant is reached by the full address with the nick. For an ordinary contact the
    // bare JID is asked.
    iq->SetAttribute("to", RoomMode ? FullJid : Jid);
    iq->AddChild("vCard")->SetAttribute("xmlns", QStringLiteral("vcard-temp"));
    // A request for the own card is announced to the account under its id. In a room the bare JID
    // does not stand for the person asked, so it is left out there.
    if (!RoomMode && OwnCard())
        Account().NoteOwnVCardRequest(RequestId);
    // The window can be closed and deleted while the answer is still awaited. The QPointer then
    // becomes null, and the callbacks do nothing instead of using a dead object.
    QPointer<TVCardForm> self(this);
    WaitForAnswer(
        *out, QStringLiteral("/iq[@id=\"%1\"]").arg(RequestId), RequestId,
        [self](TXMLTag& tag, int) { return self ? self->HandleVCardResult(tag) : true; },
        [self](TWaitForm*) {
            if (self)
                self->CancelBtnClick();
        },
        -1, this);
    hide();
    // Sent after the wait is set up, so even a quick answer finds its handler. The call gives the
    // tag away, and iq is null afterwards.
    out->SendTag(std::move(iq));
}

bool TVCardForm::HandleVCardResult(TXMLTag& tag)
{
    SetButtonsFor(OwnCard());
    const TXMLTag* card = nullptr;
    // Takes the first child named vCard in any letter case. An answer without one, such as an
    // error, leaves card null and is handled as "no vCard" below.
    for (int i = 0; i < tag.ChildCount(); ++i) {
        if (tag.Child(i)->Name().toUpper() == "VCARD") {
            card = tag.Child(i);
            break;
        }
    }
    const QString from = tag.GetAttribute("from");
    // An answer without sender is the server's on behalf of the account.
    if (!from.isEmpty())
        Jid = BareJid(from);
    const bool own = OwnCard();
    if (card) {
        Card.FromXml(*card);
        // Fetch cleared this flag; now it is settled by the answer. Editing needs both the own
        // card and a connection.
        ReadOnly = !(own && IsOnline());
        ShowCard();
    } else {
        RefreshButton->setEnabled(true);
        // Someone without a card of their own still gets the window, with ReadOnly false from
        // Fetch, so that a first card can be filled in. For another contact there is nothing to
        // show, so a notice appears and the window closes.
        if (own) {
            ShowCard();
        } else {
            // Told after the answer's dispatch; boxes for several
            // contacts gather in one.
            ThemedNotice(QStringLiteral("vcard/nocard"), Msg("vcard_This_user_has_no_vCard"),
                         TMsgDlgType::mtInformation);
            close();
            return true;
        }
    }
    Display();
    Account().ForgetVCardNicks();
    return true;
}

// Copies Card into all the controls. It overwrites whatever the user has typed, so a refresh drops
// unsaved field edits. Both picture members are decoded anew here, and Display must follow to pick
// the pages.
void TVCardForm::ShowCard()
{
    FNEdit->setText(Card.FormattedName);
    FirstEdit->setText(Card.GivenName);
    LastEdit->setText(Card.FamilyName);
    MiddleEdit->setText(Card.MiddleName);
    NicknameEdit->setText(Card.NickName);
    WebEdit->setText(Card.HomePage);
    BDayEdit->setText(Card.Birthday);
    MaritalStatusEdit->setText(Card.MaritalStatus);
    // Male and Female are compared without letter case against the box's own entries, so "male"
    // selects item 1. Any other text, including none, is shown as an entry of its own.
    if (Card.Gender.compare(GenderEdit->itemText(1), Qt::CaseInsensitive) == 0)
        GenderEdit->setCurrentIndex(1);
    else if (Card.Gender.compare(GenderEdit->itemText(2), Qt::CaseInsensitive) == 0)
        GenderEdit->setCurrentIndex(2);
    else
        SelectOrAppend(GenderEdit, Card.Gender);
    CommentsMemo->setPlainText(Card.Description);
    const auto address = [](const TVCardAdr& a, TTeTNTEdit* street1, TTeTNTEdit* street2, TTeTNTEdit* city,
                            TTeTNTEdit* state, TTeTNTEdit* zip, QComboBox* country) {
        street1->setText(a.Street);
        street2->setText(a.ExtAdd);
        city->setText(a.Locality);
        state->setText(a.Region);
        zip->setText(a.PCode);
        SelectOrAppend(country, a.Country);
    };
    address(Card.HomeAddress, HomeStreet1Edit, HomeStreet2Edit, HomeCityEdit, HomeStateEdit, HomeZipEdit,
            HomeCountryEdit);
    address(Card.WorkAddress, WorkStreet1Edit, WorkStreet2Edit, WorkCityEdit, WorkStateEdit, WorkZipEdit,
            WorkCountryEdit);
    OrgNameEdit->setText(Card.Organisation.OrgName);
    OrgUnitEdit->setText(Card.Organisation.OrgUnit);
    OrgTitleEdit->setText(Card.Title);
    SelectOrAppend(OccEdit, Card.Role);

    // Rows are added in the order of the vectors in Card. Row n belongs to element n; the edit and
    // remove handlers depend on that, so these lists must not be sorted on their own.
    EMailList->clear();
    for (const auto& e : Card.Emails)
        AddRow(EMailList, e->Address, EmailTypesText(e->Flags), EmailPicture);
    PhoneList->clear();
    for (const auto& p : Card.Phones)
        AddRow(PhoneList, p->Number, PhoneTypesText(p->Flags), PhonePicture);
    // The own picture is one: a card without a photo shows the avatar.
    if (OwnCard() && Card.Photo.BinVal.isEmpty() && Card.Photo.ExtVal.isEmpty() && ZIRKOptions
        && ZIRKOptions->Preferences) {
        // The stored avatar is put into Card itself, before CardPicture decodes it. It is
        // therefore not just displayed: when the user presses OK, it is published as the card's
        // photo.
        const QString image = ZIRKOptions->Preferences->ReadValue("avatar/image", 0, QString());
        const QString mime = ZIRKOptions->Preferences->ReadValue("avatar/mimetype", 0, QString());
        if (!image.isEmpty() && !mime.isEmpty()) {
            Card.Photo.MimeType = mime;
            Card.Photo.BinVal = image;
        }
    }
    Photo = CardPicture(Card.Photo);
    ShowPicture(Photo, PhotoImage);
    Logo = CardPicture(Card.Logo);
    ShowPicture(Logo, LogoImage);
    // Only a key stored as plain text can be shown in the memo. With another type the memo is
    // emptied, so that a key from the card shown before does not remain.
    if (Card.Key.MimeType == QLatin1String("text/plain"))
        PGPMemo->setPlainText(Card.Key.BinVal);
    else
        PGPMemo->clear();

    PageControl->setCurrentWidget(BasicSheet);
    // Switching to the first page comes before this, so reaching the photo, logo or key page means
    // entering it again, and its enter method then corrects the buttons set here.
    for (int i = 0; i < PageControl->count(); ++i)
        SetPageEditable(PageControl->widget(i), ReadOnly);
    JidEdit->setText(Jid);
    // Must come after the loop, which sets the export and import buttons by ReadOnly alone;
    // KeyButtons also considers PGP, ownership and the text.
    KeyButtons();
}

void TVCardForm::SetPageEditable(QWidget* page, bool readOnly)
{
    // Looks at direct children only, which is enough as the controls are created with their page
    // as parent. Edits and memos become read-only but can still be selected and copied from, while
    // boxes and buttons have no such state and are disabled.
    for (QObject* child : page->children()) {
        if (auto* edit = qobject_cast<QLineEdit*>(child))
            edit->setReadOnly(readOnly);
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(child))
            memo->setReadOnly(readOnly);
        else if (auto* box = qobject_cast<QComboBox*>(child))
            box->setEnabled(!readOnly);
        else if (auto* button = qobject_cast<TTeSpeedButtonX*>(child))
            button->setEnabled(!readOnly);
    }
}

bool TVCardForm::PageVisible(QWidget* page) const { return PageControl->isTabVisible(PageControl->indexOf(page)); }

// An editable card shows every page, so that empty ones can be filled in. A read-only card shows
// the basic page and, besides it, only pages with something on them. With show false all pages are
// hidden.
void TVCardForm::UpdatePages(bool show)
{
    const auto set = [this](QWidget* page, bool visible) { PageControl->setTabVisible(PageControl->indexOf(page), visible); };
    // Sets the common state first. For a read-only card this hides everything, and the lines below
    // bring back the pages that have content.
    for (int i = 0; i < PageControl->count(); ++i)
        set(PageControl->widget(i), show && !ReadOnly);
    if (!show)
        return;
    set(BasicSheet, true);
    if (!ReadOnly)
        return;
    // True as soon as one of the given edits has text.
    const auto any = [](std::initializer_list<QLineEdit*> edits) {
        for (QLineEdit* e : edits) {
            if (!e->text().isEmpty())
                return true;
        }
        return false;
    };
    set(PersonalSheet, (!WebEdit->text().isEmpty() && WebEdit->text() != QLatin1String("http://"))
                           || !OccEdit->currentText().isEmpty()
                           || any({BDayEdit, MaritalStatusEdit, OrgNameEdit, OrgUnitEdit, OrgTitleEdit})
                           || (!GenderEdit->currentText().isEmpty()
                               && GenderEdit->currentText() != QLatin1String("Not specified")));
    set(HomeSheet, any({HomeStreet1Edit, HomeStreet2Edit, HomeCityEdit, HomeStateEdit, HomeZipEdit})
                       || !HomeCountryEdit->currentText().isEmpty());
    set(WorkSheet, any({WorkStreet1Edit, WorkStreet2Edit, WorkCityEdit, WorkStateEdit, WorkZipEdit})
                       || !WorkCountryEdit->currentText().isEmpty());
    set(EMailSheet, EMailList->topLevelItemCount() > 0);
    set(PhoneSheet, PhoneList->topLevelItemCount() > 0);
    set(PhotoSheet, !Photo.isNull());
    set(LogoSheet, !Logo.isNull());
    set(KeySheet, !PGPMemo->toPlainText().isEmpty());
    // A description of a single line break counts as empty, so it does not bring up a blank page.
    const QString comments = CommentsMemo->toPlainText();
    set(CommentsSheet, !comments.isEmpty() && comments != QLatin1String("\r\n") && comments != QLatin1String("\n"));
}

void TVCardForm::OKBtnClick()
{
    // A read-only card is neither collected nor sent; OK then just closes the window. E-mails,
    // phones and pictures are not gathered here, because their handlers have already changed Card.
    if (!ReadOnly) {
        Card.GivenName = FirstEdit->text();
        Card.FamilyName = LastEdit->text();
        Card.MiddleName = MiddleEdit->text();
        Card.NickName = NicknameEdit->text();
        Card.HomePage = WebEdit->text();
        Card.Birthday = BDayEdit->text();
        // "Not specified" says nothing to publish.
        Card.Gender = GenderEdit->currentIndex() == 0 ? QString() : GenderEdit->currentText();
        Card.Role = OccEdit->currentText();
        Card.MaritalStatus = MaritalStatusEdit->text();
        Card.Title = OrgTitleEdit->text();
        Card.Description = CommentsMemo->toPlainText();
        const auto address = [](TVCardAdr& a, TTeTNTEdit* street1, TTeTNTEdit* street2, TTeTNTEdit* city,
                                TTeTNTEdit* state, TTeTNTEdit* zip, QComboBox* country) {
            a.Street = street1->text();
            a.ExtAdd = street2->text();
            a.Locality = city->text();
            a.Region = state->text();
            a.PCode = zip->text();
            a.Country = country->currentText();
        };
        address(Card.HomeAddress, HomeStreet1Edit, HomeStreet2Edit, HomeCityEdit, HomeStateEdit, HomeZipEdit,
                HomeCountryEdit);
        address(Card.WorkAddress, WorkStreet1Edit, WorkStreet2Edit, WorkCityEdit, WorkStateEdit, WorkZipEdit,
                WorkCountryEdit);
        Card.Organisation.OrgName = OrgNameEdit->text();
        Card.Organisation.OrgUnit = OrgUnitEdit->text();
        IZISession* out = Out();
        if (OwnCard() && out) {
            auto iq = std::make_unique<TXMLTag>("iq");
            iq->SetAttribute("type", QStringLiteral("set"));
            // The card is built as a child of the iq, so vcard points into a tag that iq owns. The
            // cache file has to be written before SendTag takes the iq away.
            if (const TXMLTag* vcard = Card.BuildXml(iq.get()))
                TVCardCache::WriteCacheFile(Jid, *vcard);
            out->SendTag(std::move(iq));
            // The photo is the own picture: the avatar follows it.
            TOwnAvatar avatar(out, ZIRKOptions ? ZIRKOptions->Preferences.get() : nullptr,
                              Account().Avatars());
            avatar.OnOwnHash = [](const QString& jid, const QString& hash) {
                Account().RememberAvatarHash(jid, hash);
            };
            // Passes the decoded photo on, or no bytes when the card refers to an external
            // picture. Preferences are saved and presence is sent again only if the avatar really
            // changed according to the returned value.
            if (avatar.FollowCardPhoto(Card.Photo.ExtVal.isEmpty()
                                           ? QByteArray::fromBase64(Card.Photo.BinVal.toLatin1())
                                           : QByteArray())) {
                Account().SavePreferences();
                Account().ResendPresence();
            }
        }
    }
    ReadOnly = false;
    SetModalResult(mrOk);
    close();
}

void TVCardForm::CancelBtnClick() { close(); }

void TVCardForm::RefreshButtonClick() { Fetch(); }

void TVCardForm::PersonalURLLabelClick()
{
    // The text is taken from the field, so an address just typed can be tried before saving.
    // Anything that HomePageUrl refuses gives an empty URL, and the click does nothing.
    const QUrl url = HomePageUrl(WebEdit->text());
    if (!url.isEmpty() && VCardOpenUrl)
        VCardOpenUrl(url);
}

// Brings an open window into line with a changed connection: OK button, pages and Refresh. It does
// not reload the card or change ReadOnly.
void TVCardForm::OwnStatusChanged()
{
    const bool own = OwnCard();
    SetButtonsFor(own);
    // Pages keep following the current read-only state.
    UpdatePages(true);
    RefreshButton->setEnabled(IsOnline());
}

// ---- e-mails and phones ---------------------------------------------------

void TVCardForm::ListButtons()
{
    AddAddrButton->setEnabled(!ReadOnly);
    // A row can be current without being selected, so both are asked. Remove copies the state of
    // Edit, as both need a chosen row in an editable card.
    EditAddrButton->setEnabled(!ReadOnly && EMailList->currentItem() && EMailList->currentItem()->isSelected());
    RemoveAddrButton->setEnabled(EditAddrButton->isEnabled());
    AddNumberButton->setEnabled(!ReadOnly);
    EditNumberButton->setEnabled(!ReadOnly && PhoneList->currentItem() && PhoneList->currentItem()->isSelected());
    RemoveNumberButton->setEnabled(EditNumberButton->isEnabled());
}

void TVCardForm::AddAddrButtonClick()
{
    TEmailAddrForm dialog;
    dialog.SetTypes(TypeNames(EmailFlagCount, EmailName), 0);
    // The text is trimmed only for this test. It is stored as typed, and a cancelled dialog
    // changes nothing.
    if (dialog.ShowModal() != mrOk || dialog.Edit->text().trimmed().isEmpty())
        return;
    auto entry = std::make_unique<TVCardEmailAddr>();
    entry->Flags = quint8(dialog.Flags());
    entry->Address = dialog.Edit->text();
    // List and vector both grow at the end, which keeps row n and element n together. The row has
    // to be made before the move, since entry is null afterwards.
    AddRow(EMailList, entry->Address, EmailTypesText(entry->Flags), EmailPicture);
    Card.Emails.push_back(std::move(entry));
    ListButtons();
}

void TVCardForm::EditAddrButtonClick()
{
    QTreeWidgetItem* row = EMailList->currentItem();
    // The row's position is the index into Card.Emails. No current row gives -1, and the check
    // also stops an index past the end of the vector.
    const int index = row ? EMailList->indexOfTopLevelItem(row) : -1;
    if (index < 0 || index >= int(Card.Emails.size()))
        return;
    TVCardEmailAddr& entry = *Card.Emails[size_t(index)];
    TEmailAddrForm dialog;
    dialog.SetTypes(TypeNames(EmailFlagCount, EmailName), entry.Flags);
    dialog.Edit->setText(entry.Address);
    if (dialog.ShowModal() != mrOk || dialog.Edit->text().trimmed().isEmpty())
        return;
    entry.Flags = quint8(dialog.Flags());
    entry.Address = dialog.Edit->text();
    // Only this row's texts are renewed. Its place stays the same, so the list and the vector
    // still agree.
    row->setText(0, entry.Address);
    row->setText(1, EmailTypesText(entry.Flags));
}

void TVCardForm::RemoveAddrButtonClick()
{
    QTreeWidgetItem* row = EMailList->currentItem();
    const int index = row ? EMailList->indexOfTopLevelItem(row) : -1;
    if (index < 0 || index >= int(Card.Emails.size()))
        return;
    // The index was taken before anything is removed. Deleting the item takes it out of the list,
    // so both sides shrink by the same entry and later ones move up together.
    Card.Emails.erase(Card.Emails.begin() + index);
    delete row;
    ListButtons();
}

void TVCardForm::EMailListDblClick()
{
    QTreeWidgetItem* row = EMailList->currentItem();
    if (!row)
        return;
    // Opening a mail link changes nothing in the card, so it works for read-only cards too. Phones
    // differ: a double click there edits the entry.
    const QUrl url = MailtoUrl(row->text(0));
    if (url.isValid() && !url.isEmpty() && VCardOpenUrl)
        VCardOpenUrl(url);
}

void TVCardForm::AddNumberButtonClick()
{
    TPhoneNumberForm dialog;
    dialog.SetTypes(TypeNames(PhoneFlagCount, PhoneName), 0);
    if (dialog.ShowModal() != mrOk || dialog.Edit->text().trimmed().isEmpty())
        return;
    auto entry = std::make_unique<TVCardPhoneNumber>();
    entry->Flags = quint16(dialog.Flags());
    entry->Number = dialog.Edit->text();
    AddRow(PhoneList, entry->Number, PhoneTypesText(entry->Flags), PhonePicture);
    Card.Phones.push_back(std::move(entry));
    ListButtons();
}

// Works like the e-mail version, with the row's position as the index into Card.Phones. Phone
// flags are kept in 16 bits where those of an e-mail have 8.
void TVCardForm::EditNumberButtonClick()
{
    QTreeWidgetItem* row = PhoneList->currentItem();
    const int index = row ? PhoneList->indexOfTopLevelItem(row) : -1;
    if (index < 0 || index >= int(Card.Phones.size()))
        return;
    TVCardPhoneNumber& entry = *Card.Phones[size_t(index)];
    TPhoneNumberForm dialog;
    dialog.SetTypes(TypeNames(PhoneFlagCount, PhoneName), entry.Flags);
    dialog.Edit->setText(entry.Number);
    if (dialog.ShowModal() != mrOk || dialog.Edit->text().trimmed().isEmpty())
        return;
    entry.Flags = quint16(dialog.Flags());
    entry.Number = dialog.Edit->text();
    row->setText(0, entry.Number);
    row->setText(1, PhoneTypesText(entry.Flags));
}

void TVCardForm::RemoveNumberButtonClick()
{
    QTreeWidgetItem* row = PhoneList->currentItem();
    const int index = row ? PhoneList->indexOfTopLevelItem(row) : -1;
    if (index < 0 || index >= int(Card.Phones.size()))
        return;
    // Vector element and row are removed together, for the same reason as with the e-mails: the
    // next edit finds its entry by position.
    Card.Phones.erase(Card.Phones.begin() + index);
    delete row;
    ListButtons();
}

void TVCardForm::PhoneListDblClick()
{
    // Goes by the button's state, so a double click obeys the same conditions: an editable card
    // and a selected row.
    if (EditNumberButton->isEnabled())
        EditNumberButtonClick();
}

// ---- pictures -------------------------------------------------------------

void ShowPicture(const QImage& picture, QLabel* image)
{
    if (picture.isNull()) {
        image->clear();
        return;
    }
    // Both scaling ways below start from 24-bit RGB, which carries no transparency.
    const QImage source = picture.convertToFormat(QImage::Format_RGB888);
    const int w = source.width();
    const int h = source.height();
    // The longer side becomes 250 and the other keeps the proportion: 1000 by 500 gives 250 by
    // 125, and 300 by 600 gives 125 by 250. Smaller pictures are enlarged, so 100 by 100 fills 250
    // by 250.
    QSize size = h < w ? QSize(PreviewSide, int(std::lround(double(h) * PreviewSide / w)))
                       : QSize(int(std::lround(double(w) * PreviewSide / h)), PreviewSide);
    // A very flat picture can round to nothing: 2000 by 1 gives a height of 0.125, rounded to 0.
    // This keeps each side at one pixel or more.
    size = size.expandedTo(QSize(1, 1));
    QImage preview;
    if (!ResampleBitmap(size.width(), size.height(), 4, 2.0f, source, preview))
        preview = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image->setPixmap(QPixmap::fromImage(preview));
}

// Sets the three buttons from the decoded picture. Saving is possible for a read-only card too,
// since it does not alter the card. The load and clear handlers call this again, as they may
// change the picture.
void TVCardForm::PhotoSheetEnter()
{
    LoadPhotoButton->setEnabled(!ReadOnly);
    SavePhotoButton->setEnabled(!Photo.isNull());
    ClearPhotoButton->setEnabled(!Photo.isNull() && !ReadOnly);
}

void TVCardForm::LogoSheetEnter()
{
    LoadLogoButton->setEnabled(!ReadOnly);
    SaveLogoButton->setEnabled(!Logo.isNull());
    ClearLogoButton->setEnabled(!Logo.isNull() && !ReadOnly);
}

bool TVCardForm::LoadPicture(TVCardEmbeddedObject& object, QImage& picture, QLabel* image, const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reads 16 MiB at most, that is 16777216 bytes, whatever the size of the file.
    const QByteArray bytes = f.read(16 * 1024 * 1024);
    const QByteArray kind = PictureKind(bytes);
    QImage loaded = kind.isEmpty() ? QImage() : DecodePicture(bytes, kind);
    // Nothing has been changed up to here, so a file that is no usable picture leaves the former
    // one in the card and on the page.
    if (loaded.isNull()) {
        ThemedMessageBox(QStringLiteral("Invalid picture: %1").arg(QFileInfo(file).fileName()), TMsgDlgType::mtError,
                         mbOK);
        return false;
    }
    picture = loaded;
    ShowPicture(picture, image);
    // The file's own bytes, so the card carries the picture unchanged.
    object.BinVal = QString::fromLatin1(bytes.toBase64());
    // "JPEG" becomes "image/jpeg", one of the types FormatOf knows, so the picture can be decoded
    // and saved again later.
    object.MimeType = QStringLiteral("image/") + QString::fromLatin1(kind.toLower());
    return true;
}

void TVCardForm::SavePicture(const QImage& picture, const TVCardEmbeddedObject& object, const QString& file)
{
    if (picture.isNull() || file.isEmpty())
        return;
    const QByteArray format = FormatOf(object.MimeType);
    const QFileInfo info(file);
    // The extension follows the picture's type and not the name typed: "pic.old.txt" becomes
    // "pic.old.png" for a PNG. completeBaseName drops only the part after the last dot.
    const QString name = info.path() + u'/' + info.completeBaseName() + Extension(format);
    const auto bytes = QByteArray::fromBase64Encoding(object.BinVal.toLatin1());
    QFile out(name);
    // Writes the bytes carried by the card, so the picture is not compressed again. The decoded
    // image serves above only to tell whether there is one.
    if (bytes && out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(*bytes);
}

void TVCardForm::LoadPhotoButtonClick()
{
    const QString file = ChosenFile(OpenPictureDialog);
    if (!file.isEmpty())
        LoadPicture(Card.Photo, Photo, PhotoImage, file);
    PhotoSheetEnter();
}

void TVCardForm::ClearPhotoButtonClick()
{
    // The decoded image, the preview and the card's data are three separate copies, so each is
    // cleared. Otherwise the page or the published card would keep the old photo.
    Photo = QImage();
    PhotoImage->clear();
    Card.Photo.MimeType.clear();
    Card.Photo.BinVal.clear();
    PhotoSheetEnter();
}

void TVCardForm::SavePhotoButtonClick() { SavePicture(Photo, Card.Photo, ChosenFile(SaveDialog)); }

void TVCardForm::LoadLogoButtonClick()
{
    const QString file = ChosenFile(OpenPictureDialog);
    if (!file.isEmpty())
        LoadPicture(Card.Logo, Logo, LogoImage, file);
    LogoSheetEnter();
}

// The same steps as for the photo, applied to the logo: image, preview and card data go together,
// and the buttons are then set anew.
void TVCardForm::ClearLogoButtonClick()
{
    Logo = QImage();
    LogoImage->clear();
    Card.Logo.MimeType.clear();
    Card.Logo.BinVal.clear();
    LogoSheetEnter();
}

void TVCardForm::SaveLogoButtonClick() { SavePicture(Logo, Card.Logo, ChosenFile(SaveDialog)); }

// ---- the key --------------------------------------------------------------

void TVCardForm::KeySheetEnter()
{
    // A text of nothing but white space counts as no key. Export and Import are left to
    // KeyButtons, so handlers that change the key call both methods.
    const bool filled = !PGPMemo->toPlainText().trimmed().isEmpty();
    LoadPGPKeyButton->setEnabled(!ReadOnly);
    SavePGPKeyButton->setEnabled(filled);
    ClearPGPKeyButton->setEnabled(filled && !ReadOnly);
}

void TVCardForm::KeyButtons()
{
    // Export fills the own card from the key ring; Import takes what the
    // memo shows into it.
    const bool pgp = PgpAvailable();
    ExportPGPKeyButton->setEnabled(pgp && !ReadOnly && OwnCard());
    ImportPGPKeyButton->setEnabled(pgp && !PGPMemo->toPlainText().trimmed().isEmpty());
}

using zirk::platform::PgpKey;
using zirk::platform::PgpResult;

void TVCardForm::ExportPGPKeyButtonClick()
{
    const IZISession* out = Out();
    if (!ExportPGPKeyButton->isEnabled() || !out)
        return;
    // The key is looked up in the key ring by the session's own bare JID. On failure the message
    // is shown, and the memo and the card keep their former key.
    const PgpResult r = PgpService().ExportPublic(BareJid(out->OwnJid()).toUtf8());
    if (!r.Ok) {
        ThemedMessageBox(r.ErrorText, TMsgDlgType::mtError, mbOK);
        return;
    }
    PGPMemo->setPlainText(QString::fromUtf8(r.Output));
    Card.Key.MimeType = QStringLiteral("text/plain");
    // Read back from the memo, so the card holds the text as displayed, with the line breaks the
    // memo uses.
    Card.Key.BinVal = PGPMemo->toPlainText();
    KeyButtons();
    KeySheetEnter();
}

void TVCardForm::ImportPGPKeyButtonClick()
{
    if (!ImportPGPKeyButton->isEnabled())
        return;
    QList<PgpKey> keys;
    // Imports what the memo shows, which may have been typed or pasted. The user's key ring is
    // changed, not the card, so this is allowed for other contacts' cards too.
    const PgpResult r = PgpService().Import(PGPMemo->toPlainText().toUtf8(), &keys);
    if (!r.Ok) {
        ThemedMessageBox(r.ErrorText, TMsgDlgType::mtError, mbOK);
        return;
    }
    // An import can succeed and still yield no key, for instance from text without one. That is
    // reported separately, so the user does not get an empty success message.
    if (keys.isEmpty()) {
        ThemedMessageBox(Msg("vcard_Nothing_to_import"), TMsgDlgType::mtError, mbOK);
        return;
    }
    // One line per imported key, with its user and key id; the joined lines then go into the final
    // message.
    QString lines;
    for (const PgpKey& k : keys)
        lines += WideFormatLines(Msg("vcard_UserId___s__HexId___s_n"), {k.UserId, QString::fromLatin1(k.KeyId)});
    ThemedMessageBox(WideFormatLines(Msg("vcard_Key_s__n_simported_successfully_"), {lines}),
                     TMsgDlgType::mtInformation, mbOK);
}

void TVCardForm::LoadPGPKeyButtonClick()
{
    // If no file is chosen or it cannot be opened, the key stays as it was. Otherwise at most 1
    // MiB is read as UTF-8 text, and memo and card are set together.
    const QString file = ChosenFile(OpenPGPKeyDialog);
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            PGPMemo->setPlainText(QString::fromUtf8(f.read(1024 * 1024)));
            Card.Key.MimeType = QStringLiteral("text/plain");
            Card.Key.BinVal = PGPMemo->toPlainText();
        }
    }
    KeyButtons();
    KeySheetEnter();
}

void TVCardForm::SavePGPKeyButtonClick()
{
    const QString file = ChosenFile(SavePGPKeyDialog);
    if (!file.isEmpty()) {
        QFile f(file);
        // Truncate replaces the former contents of the file. Text mode writes the line endings of
        // the platform.
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            f.write(PGPMemo->toPlainText().toUtf8());
    }
    KeyButtons();
}

void TVCardForm::ClearPGPKeyButtonClick()
{
    // Type and data are both cleared along with the memo, so that the card no longer carries the
    // key when it is saved.
    PGPMemo->clear();
    Card.Key.MimeType.clear();
    Card.Key.BinVal.clear();
    KeyButtons();
    KeySheetEnter();
}

// ---- opening --------------------------------------------------------------

TVCardForm* FindVCardForm(const QString& jid, bool roomMode)
{
    for (TXForm* f : TXForm::Forms()) {
        // The list holds windows of other classes as well; the cast gives null for those and they
        // are skipped.
        auto* w = qobject_cast<TVCardForm*>(f);
        if (!w)
            continue;
        if (roomMode ? w->Jid.compare(jid, Qt::CaseInsensitive) == 0 : SameBareJid(w->Jid, jid))
            return w;
    }
    return nullptr;
}

// Entry point for showing a card. An open window for the contact is raised instead of a second one
// being made; it keeps its state, and no new request is sent.
void ShowVCard(const QString& jid, IZISession* target)
{
    const bool room = Account().IsRoomOccupant(jid) || Account().IsRoom(jid);
    if (TVCardForm* open = FindVCardForm(jid, room)) {
        open->show();
        open->PostActivateForm();
        return;
    }
    auto* w = new TVCardForm();
    // These must be set before anything else is called on the window: OwnCard uses Target and Jid,
    // and Fetch chooses the recipient by RoomMode.
    w->Target = target;
    w->RoomMode = room;
    w->FullJid = jid;
    w->Jid = BareJid(jid);
    const QString file = TVCardCache::VCardCacheFile(w->Jid);
    // Null when there is no file name or no such file; the code below then treats the card as not
    // cached.
    std::unique_ptr<TXMLTag> cached = file.isEmpty() || !QFileInfo::exists(file) ? nullptr : LoadXmlFile(file);
    const bool online = Account().Online();
    // A cached card of an ordinary contact is shown without asking the server, and Refresh gets a
    // newer one. Offline there is no one to ask, so the window opens with the cached data or
    // empty. Online, a room address is always fetched.
    if ((!room && cached) || !online) {
        const bool own = w->OwnCard();
        w->SetButtonsFor(own);
        if (cached)
            w->Card.FromXml(*cached);
        // Set before ShowCard and Display, which both read it to lock the fields and pick the
        // pages.
        w->ReadOnly = !(own && online);
        w->ShowCard();
        w->Display();
        return;
    }
    w->Fetch();
}
