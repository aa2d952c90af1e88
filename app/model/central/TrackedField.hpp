#pragma once
// How the central model declares a tracked field: a reader, a writer that stores the
// value and tells observers through the field's own change signal, and the storage.
// An equal value is stored without telling anyone; the fields that must tell on every
// assignment use TANDREL_ALWAYS_TRACKED. The signal (<name>Changed) is declared in the
// class's signals section, where the meta-object compiler sees it.

#include <concepts>
#include <utility>

namespace tandrel::model::detail {

// True when observers are to be told: always for a type without equality.
template <class T>
bool storeTracked(T& field, T value) {
    if constexpr (std::equality_comparable<T>) {
        if (field == value) {
            field = std::move(value);
            return false;
        }
    }
    field = std::move(value);
    return true;
}

}  // namespace tandrel::model::detail

#define TANDREL_TRACKED(Type, name, Setter, ...)                               \
public:                                                                        \
    const Type& name() const {                                                 \
        return name##_;                                                        \
    }                                                                          \
    void Setter(Type value) {                                                  \
        if (::tandrel::model::detail::storeTracked(name##_, std::move(value))) \
            Q_EMIT name##Changed();                                            \
    }                                                                          \
                                                                               \
private:                                                                       \
    Type name##_ = __VA_ARGS__;

#define TANDREL_ALWAYS_TRACKED(Type, name, Setter, ...) \
public:                                                 \
    const Type& name() const {                          \
        return name##_;                                 \
    }                                                   \
    void Setter(Type value) {                           \
        name##_ = std::move(value);                     \
        Q_EMIT name##Changed();                         \
    }                                                   \
                                                        \
private:                                                \
    Type name##_ = __VA_ARGS__;
