#pragma once
// THintForm: the small HTML hint window of the contact list and the tray
// icon. It never takes the focus or input; its pictures come from the
// image provider it is made with (the contact list's pictures).
#include "gui/xform.h"

#include <QPixmap>
#include <QTextDocument>

#include <functional>

class QFrame;

// The text of a hint label: img sources are resolved only through
// ImageNeeded, never from files or the network.
class THintDocument : public QTextDocument
{
    Q_OBJECT
public:
    explicit THintDocument(QObject* parent = nullptr) : QTextDocument(parent) {}
    std::function<QPixmap(const QString& src)> ImageNeeded;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// An HTML label without word wrap.
class THintLabel : public QWidget
{
    Q_OBJECT
public:
    explicit THintLabel(QWidget* parent = nullptr);
    void SetHtml(const QString& html);
    THintDocument* Document() const { return m_document; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    THintDocument* m_document;
};

class THintForm : public TXForm
{
    Q_OBJECT
public:
    using TImageProvider = std::function<QPixmap(const QString& src)>;
    // Without a provider the hint shows no pictures.
    explicit THintForm(TImageProvider imageNeeded = {}, QWidget* parent = nullptr);

    QFrame* HintShape = nullptr;
    THintLabel* HintLabel = nullptr;

    // Puts the text in, sizes the window to it and shows it at pos (global).
    void ShowHint(const QString& html, const QPoint& pos);

protected:
    void FormCreate() override;
    bool KeepsOwnPlace() const override { return true; }

private:
    TImageProvider m_imageNeeded;
};
