#include "core/protocollog.h"

#include "core/xpcallbacks.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <mutex>

std::atomic<bool> ProtocolLogOn{false};

namespace {

std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

QString& StartTimeText()
{
    static QString text;
    return text;
}

template <typename Char>
bool IsBreak(Char c)
{
    return c == Char('\r') || c == Char('\n');
}

// Shared by both text forms: lines split at CR, LF, CR LF or LF CR.
template <typename View, typename Out>
Out FormatEntry(View text, bool sent)
{
    using Char = std::remove_cv_t<std::remove_reference_t<decltype(text[0])>>;
    Out out;
    const char* prefix = sent ? "SEND: " : "RECV: ";
    qsizetype pos = 0;
    bool first = true;
    const qsizetype size = text.size();
    do {
        qsizetype end = pos;
        while (end < size && !IsBreak(text[end]))
            ++end;
        const char* lead = first ? prefix : "      ";
        if constexpr (std::is_same_v<Out, QString>)
            out.append(QLatin1String(lead));
        else
            out.append(lead);
        out.append(text.sliced(pos, end - pos));
        out.append('\r');
        out.append('\n');
        first = false;
        pos = end;
        if (pos < size) {
            const Char c = text[pos];
            ++pos;
            if (pos < size && IsBreak(text[pos]) && text[pos] != c)
                ++pos;
        }
    } while (pos < size);
    return out;
}

// Element content of password and digest elements (any prefix, any
// attributes; self-closing ones have none).
const QRegularExpression& SecretElement()
{
    static const QRegularExpression re(
        QStringLiteral(R"((<(?:[A-Za-z0-9_.-]+:)?(?:password|digest)(?:\s[^>]*)?(?<!/)>)[^<]+(</))"));
    return re;
}

// The value of a private form field.
const QRegularExpression& PrivateField()
{
    static const QRegularExpression re(
        QStringLiteral(R"((<field\s[^>]*type\s*=\s*["']text-private["'][^>]*(?<!/)>(?:(?!</field>).)*?<value(?:\s[^>]*)?>)[^<]+(</value>))"),
        QRegularExpression::DotMatchesEverythingOption);
    return re;
}

} // namespace

void StartProtocolLog()
{
    ResetRequestCounter();
    ResetMessageCounter();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
    {
        std::lock_guard lock(LogLock());
        StartTimeText() = stamp;
    }
    if (HomeDir.isEmpty())
        return;
    const QString folder = HomeDir + QStringLiteral("/Logs");
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        QFile::remove(folder);
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString LogStartTime()
{
    std::lock_guard lock(LogLock());
    return StartTimeText();
}

QString ProtocolLogFile()
{
    return HomeDir + QStringLiteral("/Logs/") + LogStartTime() + QStringLiteral(".log");
}

QString NextLogLine(QStringView text, qsizetype& position)
{
    const qsizetype size = text.size();
    qsizetype end = position;
    while (end < size && !IsBreak(text[end]))
        ++end;
    const QString line = text.sliced(position, end - position).toString();
    position = end;
    if (position < size) {
        const QChar c = text[position];
        ++position;
        if (position < size && IsBreak(text[position]) && text[position] != c)
            ++position;
    }
    return line;
}

QString FormatLogEntry(QStringView text, bool sent)
{
    return FormatEntry<QStringView, QString>(text, sent);
}

QByteArray FormatLogEntry(QByteArrayView text, bool sent)
{
    return FormatEntry<QByteArrayView, QByteArray>(text, sent);
}

QString MaskSecrets(const QString& text)
{
    if (!text.contains(u"password", Qt::CaseInsensitive) && !text.contains(u"digest")
        && !text.contains(u"text-private"))
        return text;
    const QString replacement = QStringLiteral("\\1") + QLatin1String(MaskedSecret) + QStringLiteral("\\2");
    QString out = text;
    out.replace(SecretElement(), replacement);
    out.replace(PrivateField(), replacement);
    return out;
}

QByteArray MaskSecrets(const QByteArray& text)
{
    if (!text.contains("password") && !text.contains("digest") && !text.contains("text-private"))
        return text;
    return MaskSecrets(QString::fromUtf8(text)).toUtf8();
}

void WriteProtocolLog(QByteArrayView data)
{
    if (!ProtocolLogOn || data.isEmpty())
        return;
    std::lock_guard lock(LogLock());
    if (StartTimeText().isEmpty() || HomeDir.isEmpty())
        return;
    const QByteArray path =
        QFile::encodeName(HomeDir + QStringLiteral("/Logs/") + StartTimeText() + QStringLiteral(".log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= n;
    }
    ::close(fd);
}

void LogProtocolText(const QByteArray& utf8, bool sent)
{
    if (!ProtocolLogOn)
        return;
    WriteProtocolLog(FormatLogEntry(QByteArrayView(MaskSecrets(utf8)), sent));
}
