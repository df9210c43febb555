#pragma once
// Every window changes the visibility and enabled state of its controls,
// themed tool-bar items and menu items through these setters, so that those
// decisions pass through one place. Any object with setVisible/setEnabled
// will do (widgets, actions), which keeps widget headers out of the core.

template <class T>
inline void SetControlVisible(T* control, bool visible)
{
    if (control)
        control->setVisible(visible);
}

template <class T>
inline void SetControlEnabled(T* control, bool enabled)
{
    if (control)
        control->setEnabled(enabled);
}

template <class T>
inline void SetThemeItemVisible(T* item, bool visible)
{
    if (item)
        item->setVisible(visible);
}

template <class T>
inline void SetThemeItemEnabled(T* item, bool enabled)
{
    if (item)
        item->setEnabled(enabled);
}

template <class T>
inline void SetMenuItemVisible(T* item, bool visible)
{
    if (item)
        item->setVisible(visible);
}

template <class T>
inline void SetMenuItemEnabled(T* item, bool enabled)
{
    if (item)
        item->setEnabled(enabled);
}
