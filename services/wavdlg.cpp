/*
 * Extends Qt's file dialog with a panel that describes the highlighted wave file and can play it.
 * Execute runs the dialog modally and keeps the accepted path; meanwhile showEvent and
 * currentChanged both lead to DoSelectionChange, which has m_wave read the header and fills the
 * label. Three paths are kept apart: m_current is the highlighted file, m_selected the one
 * reported on acceptance, and m_fileName the lasting result that also seeds the next run.
 */
#include "services/wavdlg.h"

#include "gui/filedialogs.h"

#include "core/language.h"
#include "platform/sound.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

TOpenWavDialog::TOpenWavDialog(QWidget* parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("TOpenWavDialog"));
    StartInFileDialogFolder(this);
    // The side panel needs Qt's own widget dialog: a native one offers no grid layout for the cast
    // below to find.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilter(QStringLiteral("Wav file (*.wav)"));

    WavePanel = new QFrame(this);
    WavePanel->setObjectName(QStringLiteral("WavePanel"));
    auto* panel = new QVBoxLayout(WavePanel);
    panel->setContentsMargins(6, 6, 6, 6);
    WaveLabel = new QLabel(WavePanel);
    WaveLabel->setObjectName(QStringLiteral("WaveLabel"));
    panel->addWidget(WaveLabel);
    WaveInfoPanel = new QFrame(WavePanel);
    WaveInfoPanel->setObjectName(QStringLiteral("WaveInfoPanel"));
    WaveInfoPanel->setFrameShape(QFrame::Box);
    panel->addWidget(WaveInfoPanel, 1);
    auto* info = new QVBoxLayout(WaveInfoPanel);
    info->setContentsMargins(5, 5, 5, 5);
    WaveInfoLabel = new QLabel(WaveInfoPanel);
    WaveInfoLabel->setObjectName(QStringLiteral("WaveInfoLabel"));
    WaveInfoLabel->setTextFormat(Qt::PlainText);
    WaveInfoLabel->setWordWrap(true);
    WaveInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info->addWidget(WaveInfoLabel, 1);
    WavePlayButton = new QPushButton(WaveInfoPanel);
    WavePlayButton->setObjectName(QStringLiteral("WavePlayButton"));
    WavePlayButton->setEnabled(false);
    info->addWidget(WavePlayButton);
    WavePanel->setMinimumWidth(180);
    // The panel goes to the right of the dialog's own parts.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(WavePanel, 0, grid->columnCount(), grid->rowCount(), 1);

    connect(WavePlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(); });
    connect(this, &QFileDialog::fileSelected, this, [this](const QString& file) { m_selected = file; });
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& file) { DoSelectionChange(file); });
}

void TOpenWavDialog::SetFileName(const QString& file)
{
    m_fileName = file;
}

bool TOpenWavDialog::Execute()
{
    if (!m_fileName.isEmpty()) {
        setDirectory(QFileInfo(m_fileName).absolutePath());
        selectFile(m_fileName);
    } else {
        selectFile(QString());
    }
    // Forgets the answer of an earlier run, so that only a fileSelected from this run can supply
    // the path.
    m_selected.clear();
    if (exec() != QDialog::Accepted)
        return false;
    // value(0) gives an empty string for an empty list, so having no selection ends in the check
    // below and not in an out-of-range access.
    const QString chosen = m_selected.isEmpty() ? selectedFiles().value(0) : m_selected;
    if (chosen.isEmpty())
        return false;
    // Reached only on acceptance; after a cancel m_fileName still holds the earlier path.
    m_fileName = chosen;
    return true;
}

void TOpenWavDialog::showEvent(QShowEvent* e)
{
    // Texts are fetched at each show, not once in the constructor, so a reused dialog shows what
    // Msg returns by then.
    WavePlayButton->setText(Msg("wavdlg_Play"));
    WaveLabel->setText(Msg("wavdlg_Wave_file_info"));
    WaveInfoLabel->clear();
    WavePlayButton->setEnabled(false);
    QFileDialog::showEvent(e);
    if (!m_fileName.isEmpty())
        DoSelectionChange(m_fileName);
}

void TOpenWavDialog::DoSelectionChange(const QString& file)
{
    m_current = file;
    const QFileInfo info(file);
    // currentChanged also reports folders; they get an empty panel, not an error text.
    if (file.isEmpty() || !info.isFile()) {
        WaveInfoLabel->clear();
        WavePlayButton->setEnabled(false);
        return;
    }
    m_wave.LoadHeader(file);
    // Valid decides here, not LoadHeader's result, which is also true for a full header that was
    // refused.
    if (!m_wave.Valid) {
        // A file that is no usable wave file says why.
        WaveInfoLabel->setText(Msg(TWAVFile::ErrorKey(m_wave.Error)));
        WavePlayButton->setEnabled(false);
        return;
    }
    WavePlayButton->setEnabled(true);
    const QString lines[] = {
        Msg("wavdlg_Channel_mode") + u' ' + m_wave.ChannelModeText(),
        Msg("wavdlg_Sample_rate") + u' ' + QString::number(m_wave.SampleRate) + QStringLiteral(" (hz)"),
        Msg("wavdlg_Bits_per_sample") + u' ' + QString::number(m_wave.BitsPerSample),
        Msg("wavdlg_File_size") + u' ' + QString::number(m_wave.FileSize),
        Msg("wavdlg_Duration") + u' ' + QString::asprintf("%.3f", m_wave.DurationSeconds()) + QStringLiteral(" (sec)"),
    };
    QStringList text;
    for (const QString& line : lines)
        text << line;
    WaveInfoLabel->setText(text.join(QStringLiteral("\r\n")));
}

void TOpenWavDialog::PlayButtonClick()
{
    // The file may have vanished since it was highlighted, so its presence is tested again.
    if (QFileInfo(m_current).isFile())
        zirk::platform::PlaySound(m_current);
}

void TOpenWavDialog::done(int result)
{
    QFileDialog::done(result);
    QToolTip::hideText();
}
