/*
 * Binds a spelling library at run time and wraps its C handles in Qt types. LoadAspell opens the
 * file and fills one table of function pointers; AspellDictionaries and AspellSpeller::Open take
 * that table, and each speller keeps a reference to it, which stays valid because loaded tables
 * are not freed. The lock covers only the loading; calls on a speller are not serialised here.
 * Strings are copied into QString before the library object that holds them is released or reused.
 */
#include "platform/aspell.h"

#include <QHash>
#include <QMutex>

#include <dlfcn.h>

namespace zirk::platform {

namespace {

// Mirrors just the start of the library's own record. It may only be read through pointers the
// library hands out; its size is not the real one, so never copy it or step through an array of
// it.
struct TDictInfo
{
    const char* name;
};

// Words longer than this are not asked about.
constexpr int MaxWordBytes = 256;

}  // namespace

// The entry points, by their published names.
struct AspellEntryPoints
{
    // Handles are untyped so that the library's header is not needed to build. dlsym checks no
    // signatures, so each one here must match the library's C interface exactly.
    void* (*new_aspell_config)();
    int (*aspell_config_replace)(void*, const char*, const char*);
    void (*delete_aspell_config)(void*);
    void* (*get_aspell_dict_info_list)(void*);
    void* (*aspell_dict_info_list_elements)(const void*);
    const TDictInfo* (*aspell_dict_info_enumeration_next)(void*);
    void (*delete_aspell_dict_info_enumeration)(void*);
    void* (*new_aspell_speller)(void*);
    unsigned (*aspell_error_number)(const void*);
    const char* (*aspell_error_message)(const void*);
    void* (*to_aspell_speller)(void*);
    void (*delete_aspell_can_have_error)(void*);
    void (*delete_aspell_speller)(void*);
    int (*aspell_speller_check)(void*, const char*, int);
    const void* (*aspell_speller_suggest)(void*, const char*, int);
    void* (*aspell_word_list_elements)(const void*);
    const char* (*aspell_string_enumeration_next)(void*);
    void (*delete_aspell_string_enumeration)(void*);
    int (*aspell_speller_add_to_personal)(void*, const char*, int);
    int (*aspell_speller_add_to_session)(void*, const char*, int);
    int (*aspell_speller_store_replacement)(void*, const char*, int, const char*, int);
    int (*aspell_speller_save_all_word_lists)(void*);
};

namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& fn)
{
    // F is deduced from the table member, so the cast takes on whatever signature is declared
    // there.
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// Makes the symbol name and the member from one word so they cannot differ. It relies on lib and e
// in the scope where it is used.
#define ZIRK_BIND(name) Bind(lib, #name, e->name)

std::unique_ptr<AspellEntryPoints> BindAll(void* lib)
{
    auto e = std::make_unique<AspellEntryPoints>();
    // All or nothing: the first missing symbol ends the chain and the half-filled table is
    // discarded, so users of a table need not test single pointers.
    const bool all = ZIRK_BIND(new_aspell_config) && ZIRK_BIND(aspell_config_replace) && ZIRK_BIND(delete_aspell_config)
                     && ZIRK_BIND(get_aspell_dict_info_list) && ZIRK_BIND(aspell_dict_info_list_elements)
                     && ZIRK_BIND(aspell_dict_info_enumeration_next) && ZIRK_BIND(delete_aspell_dict_info_enumeration)
                     && ZIRK_BIND(new_aspell_speller) && ZIRK_BIND(aspell_error_number)
                     && ZIRK_BIND(aspell_error_message) && ZIRK_BIND(to_aspell_speller)
                     && ZIRK_BIND(delete_aspell_can_have_error) && ZIRK_BIND(delete_aspell_speller)
                     && ZIRK_BIND(aspell_speller_check) && ZIRK_BIND(aspell_speller_suggest)
                     && ZIRK_BIND(aspell_word_list_elements) && ZIRK_BIND(aspell_string_enumeration_next)
                     && ZIRK_BIND(delete_aspell_string_enumeration) && ZIRK_BIND(aspell_speller_add_to_personal)
                     && ZIRK_BIND(aspell_speller_add_to_session) && ZIRK_BIND(aspell_speller_store_replacement)
                     && ZIRK_BIND(aspell_speller_save_all_word_lists);
    return all ? std::move(e) : nullptr;
}

#undef ZIRK_BIND

QMutex g_lock;
// Loaded libraries by file name; never unloaded, so the table is never
// freed either (a freed table would leave its entries unreachable).
QHash<QByteArray, AspellEntryPoints*>& Loaded()
{
    static auto* loaded = new QHash<QByteArray, AspellEntryPoints*>;
    return *loaded;
}

// A new configuration with the options every use sets.
void* NewConfig(const AspellEntryPoints& a)
{
    void* config = a.new_aspell_config();
    // Without this the library would choose an encoding by the locale and could misread the UTF-8
    // bytes passed to it.
    if (config)
        a.aspell_config_replace(config, "encoding", "utf-8");
    return config;
}

QByteArray Utf8(const QString& word)
{
    return word.toUtf8();
}

}  // namespace

const AspellEntryPoints* LoadAspell(const QByteArray& fileName)
{
    if (fileName.isEmpty())
        return nullptr;
    // Held across look-up, loading and insertion, so two threads asking for the same file cannot
    // both add a table.
    QMutexLocker lock(&g_lock);
    if (AspellEntryPoints* e = Loaded().value(fileName))
        return e;
    // RTLD_NOW makes unresolved symbols fail here instead of in a later call; RTLD_LOCAL keeps the
    // library's symbols from serving other libraries' look-ups.
    void* lib = dlopen(fileName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    std::unique_ptr<AspellEntryPoints> e = BindAll(lib);
    if (!e) {
        // No pointer into the library has been kept at this point, so it can be unloaded.
        dlclose(lib);
        return nullptr;
    }
    AspellEntryPoints* kept = e.release();
    Loaded().insert(fileName, kept);
    return kept;
}

QStringList AspellDictionaries(const AspellEntryPoints& a)
{
    QStringList names;
    void* config = NewConfig(a);
    if (!config)
        return names;
    void* list = a.get_aspell_dict_info_list(config);
    // The list belongs to the library, not to the configuration, so it can be read after this and
    // is not freed below.
    a.delete_aspell_config(config);
    if (!list)
        return names;
    void* it = a.aspell_dict_info_list_elements(list);
    if (!it)
        return names;
    while (const TDictInfo* info = a.aspell_dict_info_enumeration_next(it)) {
        if (info->name)
            names << QString::fromUtf8(info->name);
    }
    // The enumeration, unlike the list, is the caller's to delete.
    a.delete_aspell_dict_info_enumeration(it);
    return names;
}

std::unique_ptr<AspellSpeller> AspellSpeller::Open(const AspellEntryPoints& a, const QString& lang, QString& error)
{
    error.clear();
    void* config = NewConfig(a);
    if (!config) {
        error = QStringLiteral("no configuration");
        return nullptr;
    }
    a.aspell_config_replace(config, "lang", lang.toUtf8().constData());
    // The result holds either a speller or an error; the error number tells which.
    void* possible = a.new_aspell_speller(config);
    a.delete_aspell_config(config);
    if (!possible) {
        error = QStringLiteral("no speller");
        return nullptr;
    }
    if (a.aspell_error_number(possible) != 0) {
        const char* message = a.aspell_error_message(possible);
        // The message lives inside possible, so it is copied before that object is deleted.
        error = message ? QString::fromUtf8(message) : QStringLiteral("error");
        a.delete_aspell_can_have_error(possible);
        return nullptr;
    }
    // The same object goes on as the speller, so possible must not be deleted on this path; the
    // destructor releases it. The constructor is private, which rules out make_unique.
    return std::unique_ptr<AspellSpeller>(new AspellSpeller(a, a.to_aspell_speller(possible)));
}

AspellSpeller::~AspellSpeller()
{
    // The only place that saves, so words added to the personal list and stored replacements
    // depend on the speller being destroyed normally.
    m_aspell.aspell_speller_save_all_word_lists(m_speller);
    m_aspell.delete_aspell_speller(m_speller);
}

bool AspellSpeller::Check(const QString& word) const
{
    const QByteArray w = Utf8(word);
    // The limit counts UTF-8 bytes, not letters: 130 Cyrillic letters are 260 bytes and pass as
    // known without being asked about.
    if (w.isEmpty() || w.size() > MaxWordBytes)
        return true;
    // The library answers 1 for known, 0 for unknown and -1 for an error; comparing with 0 lets
    // the error pass as known.
    return m_aspell.aspell_speller_check(m_speller, w.constData(), int(w.size())) != 0;
}

QStringList AspellSpeller::Suggest(const QString& word) const
{
    QStringList out;
    const QByteArray w = Utf8(word);
    if (w.isEmpty() || w.size() > MaxWordBytes)
        return out;
    // The list is owned by the speller and good only until its next use, hence the copies below;
    // just the enumeration is deleted.
    const void* list = m_aspell.aspell_speller_suggest(m_speller, w.constData(), int(w.size()));
    if (!list)
        return out;
    void* it = m_aspell.aspell_word_list_elements(list);
    if (!it)
        return out;
    while (const char* s = m_aspell.aspell_string_enumeration_next(it))
        out << QString::fromUtf8(s);
    m_aspell.delete_aspell_string_enumeration(it);
    return out;
}

void AspellSpeller::AddToPersonal(const QString& word)
{
    const QByteArray w = Utf8(word);
    // Empty and overlong words are dropped silently; the caller gets no sign of it.
    if (!w.isEmpty() && w.size() <= MaxWordBytes)
        m_aspell.aspell_speller_add_to_personal(m_speller, w.constData(), int(w.size()));
}

void AspellSpeller::AddToSession(const QString& word)
{
    const QByteArray w = Utf8(word);
    // Session words are known to this speller only and are not written to the personal list.
    if (!w.isEmpty() && w.size() <= MaxWordBytes)
        m_aspell.aspell_speller_add_to_session(m_speller, w.constData(), int(w.size()));
}

void AspellSpeller::StoreReplacement(const QString& word, const QString& replacement)
{
    const QByteArray w = Utf8(word);
    const QByteArray r = Utf8(replacement);
    // Both words must be within the limits, otherwise the pair is dropped as a whole.
    if (w.isEmpty() || r.isEmpty() || w.size() > MaxWordBytes || r.size() > MaxWordBytes)
        return;
    m_aspell.aspell_speller_store_replacement(m_speller, w.constData(), int(w.size()), r.constData(), int(r.size()));
}

}  // namespace zirk::platform
