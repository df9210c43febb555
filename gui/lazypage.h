#pragma once
// A part of a window built when it is first needed: a page of a tab widget
// when it is first shown, and in any case when code first reaches for one of
// its components. Until then the window keeps what the page would show in
// values of its own.
//
//   TLazyPage Page;
//   TPageComponent<QCheckBox> Box{Page};   // Box-> builds the page first
//
// The builder assigns the components (Box = new QCheckBox(...)); inside it
// they can be reached already.
#include <QLayout>
#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <utility>

class TLazyPage
{
public:
    TLazyPage() = default;
    // A tab widget that changes pages as it goes builds nothing then.
    ~TLazyPage() { QObject::disconnect(m_shown); }
    TLazyPage(const TLazyPage&) = delete;
    TLazyPage& operator=(const TLazyPage&) = delete;

    // build fills page (an empty widget made at once).
    void SetBuilder(QWidget* page, std::function<void()> build)
    {
        m_page = page;
        m_build = std::move(build);
    }
    // Builds the page unless it is built (or being built). A page built
    // while it is shown shows its components at once, laid out.
    void Ensure()
    {
        if (m_built || !m_build)
            return;
        m_built = true;
        m_build();
        if (!m_page || !m_page->isVisible())
            return;
        for (QWidget* w : m_page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->isWindow() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w->show();
        }
        if (m_page->layout())
            m_page->layout()->activate();
    }
    bool Built() const { return m_built; }

    // Builds the page when tabs first shows it.
    void BuildWhenShown(QTabWidget* tabs)
    {
        m_shown = QObject::connect(tabs, &QTabWidget::currentChanged, m_page, [this, tabs](int index) {
            if (tabs->widget(index) == m_page)
                Ensure();
        });
    }

private:
    QWidget* m_page = nullptr;
    QMetaObject::Connection m_shown;
    std::function<void()> m_build;
    bool m_built = false;
};

// A component of a lazy page: reaching it builds the page.
template <class T> class TPageComponent
{
public:
    explicit TPageComponent(TLazyPage& page) : m_page(page) {}
    TPageComponent(const TPageComponent&) = delete;
    TPageComponent& operator=(const TPageComponent&) = delete;

    TPageComponent& operator=(T* component)
    {
        m_component = component;
        return *this;
    }
    T* Get() const
    {
        m_page.Ensure();
        return m_component;
    }
    T* operator->() const { return Get(); }
    operator T*() const { return Get(); }

private:
    TLazyPage& m_page;
    T* m_component = nullptr;
};
