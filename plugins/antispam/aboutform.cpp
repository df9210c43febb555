#include "plugins/antispam/aboutform.h"

#include "plugins/zirki/frameplacement.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace antispam {

QString SystemDescription(const QString& name, const QString& release)
{
    if (name.isEmpty())
        return QString();
    QString text = name + QStringLiteral(" (Build ") + release.trimmed() + QLatin1Char(')');
    return text;
}

QString MemoryText(qint64 bytes)
{
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}

QString SystemName()
{
    utsname u{};
    return uname(&u) == 0 ? QString::fromLocal8Bit(u.sysname) : QString();
}

QString SystemRelease()
{
    utsname u{};
    return uname(&u) == 0 ? QString::fromLocal8Bit(u.release) : QString();
}

qint64 PhysicalMemory()
{
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return -1;
    return static_cast<qint64>(info.totalram) * info.mem_unit;
}

TAboutForm::TAboutForm(const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    auto named = [](QLabel* l, const char* name) {
        l->setObjectName(QLatin1String(name));
        return l;
    };
    TitleLabel = named(new QLabel(title), "TitleLabel");
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    TitleLabel->setFont(bold);
    VersionLabel = named(new QLabel(QStringLiteral("Version: ") + QLatin1String(AntiSpamVersion)), "VersionLabel");
    CopyLabel = named(new QLabel(QStringLiteral("Copyright \u00A9 the Brannock developers")), "CopyLabel");
    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("Bevel"));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    const QString sysName = SystemName();
    BuildLabel = named(new QLabel(QStringLiteral("BuildLabel")), "BuildLabel");
    const QString description = SystemDescription(sysName, SystemRelease());
    if (!description.isEmpty())
        BuildLabel->setText(description);
    MemLabel = named(new QLabel(QStringLiteral("Memory Available to %1:")
                                    .arg(sysName.isEmpty() ? QStringLiteral("the System") : sysName)),
                     "MemLabel");
    MemTotal = named(new QLabel(QStringLiteral("MemTotal")), "MemTotal");
    MemTotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const qint64 memory = PhysicalMemory();
    if (memory >= 0)
        MemTotal->setText(MemoryText(memory));

    auto* ok = new QPushButton(QStringLiteral("&OK"));
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(TitleLabel);
    texts->addWidget(VersionLabel);
    texts->addWidget(CopyLabel);
    head->addLayout(texts, 1);

    auto* mem = new QHBoxLayout;
    mem->addWidget(MemLabel);
    mem->addWidget(MemTotal, 1);

    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    top->addWidget(rule);
    top->addWidget(BuildLabel);
    top->addLayout(mem);
    top->addWidget(ok, 0, Qt::AlignHCenter);
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void TAboutForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}

} // namespace antispam
