// Template parts of platform/com/com.h (included at its end).
#pragma once

namespace platform::com {

namespace detail {

// The single non-template path behind every Ref call: a null object fails with E_POINTER and the
// text "Object variable not set"; otherwise the object's own invoke runs.
Result invoke_object(Object* o, std::string_view name, unsigned kind, std::span<Variant> args);

template <class T>
Result field_get(T& self, const Field<T>& f) {
    // A field that is only std::monostate has no data member, so the call fails with
    // DISP_E_MEMBERNOTFOUND. Any other field is wrapped by the matching Variant constructor, so a
    // null ObjectRef field reads as an Object variant holding Nothing.
    return std::visit(
        [&](auto p) -> Result {
            if constexpr (std::is_same_v<decltype(p), std::monostate>) {
                return Result::fail(DISP_E_MEMBERNOTFOUND);
            } else {
                return Variant(self.*p);
            }
        },
        f);
}

template <class T>
Result field_put(T& self, const Field<T>& f, const Variant& value) {
    // The value is dereferenced first, so a put with a by-reference argument stores what it refers
    // to.
    const Variant& v = value.deref();
    return std::visit(
        [&](auto p) -> Result {
            if constexpr (std::is_same_v<decltype(p), std::monostate>) {
                return Result::fail(DISP_E_MEMBERNOTFOUND);
            } else {
                using F = std::remove_cvref_t<decltype(self.*p)>;
                // The converted value is an optional. When it is nullopt the conversion failed,
                // the call gives DISP_E_TYPEMISMATCH, and the field keeps its old value.
                auto store = [&](auto converted) -> Result {
                    if (!converted) return Result::fail(DISP_E_TYPEMISMATCH);
                    self.*p = *converted;
                    return Result();
                };
                // Each field kind converts by the automation rules of Variant. A put of Text " 12
                // " into an int32_t field stores 12; a put of "abc" fails and leaves the field
                // unchanged.
                if constexpr (std::is_same_v<F, std::string>) {
                    return store(v.to_text());
                } else if constexpr (std::is_same_v<F, bool>) {
                    return store(v.to_bool());
                } else if constexpr (std::is_same_v<F, int32_t>) {
                    return store(v.to_int32());
                } else if constexpr (std::is_same_v<F, int16_t>) {
                    return store(v.to_int16());
                } else if constexpr (std::is_same_v<F, double>) {
                    return store(v.to_double());
                } else if constexpr (std::is_same_v<F, Variant>) {
                    // A Variant field takes the dereferenced value as it is, with no conversion.
                    self.*p = v;
                    return Result();
                } else {
                    static_assert(std::is_same_v<F, ObjectRef>);
                    // An ObjectRef field accepts only the Object kind. Empty is a mismatch here
                    // too, unlike Args::object.
                    if (v.type() != VarType::Object) return Result::fail(DISP_E_TYPEMISMATCH);
                    self.*p = v.object();
                    return Result();
                }
            }
        },
        f);
}

inline Result bad_count() { return Result::fail(DISP_E_BADPARAMCOUNT); }

}  // namespace detail

template <class T>
Result Ref<T>::invoke_on(Object* o, std::string_view name, unsigned kind, std::vector<Variant>& args) {
    // The vector is passed as a span over the caller's own elements, so a callee's Args::set
    // reaches them and, through Variant::ref, the variables they point to.
    return detail::invoke_object(o, name, kind, std::span<Variant>(args));
}

template <class T>
Result Dispatch<T>::invoke(std::string_view name, unsigned kind, std::span<Variant> args) noexcept {
    try {
        const Member<T>* m = nullptr;
        // The search is linear and case-insensitive, and it stops at the first match, so of two
        // entries with the same name only the first is reachable.
        for (const auto& e : T::com_members()) {
            if (detail::iequals(e.name, name)) {
                m = &e;
                break;
            }
        }
        if (!m) return Result::fail(DISP_E_UNKNOWNNAME);
        T& self = static_cast<T&>(*this);
        Args a(args);
        const int n = static_cast<int>(args.size());
        const bool is_field = !std::holds_alternative<std::monostate>(m->field);
        // A member is tried as a method first, then as a getter, then as a setter. call() asks for
        // Method|PropertyGet, so on a plain property it falls through to the get branch.
        if ((kind & Method) && m->is_method) {
            // method() turns a max_args of -1 into min_args, so method("logge", fn, 2) accepts
            // exactly 2 arguments.
            if (n < m->min_args || n > m->max_args) return detail::bad_count();
            return (self.*(m->fn))(a);
        }
        if ((kind & PropertyGet) && m->can_get) {
            // A data-member property takes no index arguments on get and exactly one argument, the
            // value, on put.
            if (is_field) return n == 0 ? detail::field_get(self, m->field) : detail::bad_count();
            if (n < m->min_args || n > m->max_args) return detail::bad_count();
            return (self.*(m->fn))(a);
        }
        if ((kind & (PropertyPut | PropertyPutRef)) && m->can_put) {
            if (is_field) return n == 1 ? detail::field_put(self, m->field, a[0]) : detail::bad_count();
            if (n < 1) return detail::bad_count();
            // A handler setter receives every argument, with the value last.
            Result r = (self.*(m->put))(a);
            // The value is cleared, so a successful put always returns Empty.
            if (r.ok()) r.value = Variant();
            return r;
        }
        // The name was found but lacks the requested ability, for example a put on a readonly
        // member.
        return Result::fail(DISP_E_MEMBERNOTFOUND);
    } catch (const Error& e) {
        return Result::fail(e.code, e.description);
    } catch (const std::exception& e) {
        return Result::fail(DISP_E_EXCEPTION, e.what());
    } catch (...) {
        return Result::fail(DISP_E_EXCEPTION, "Unknown exception");
    }
}

template <class T>
std::vector<MemberInfo> Dispatch<T>::members() const {
    std::vector<MemberInfo> out;
    // The entries keep their table order, which gives the dispatch ids (position + 1).
    for (const auto& e : T::com_members()) {
        MemberInfo i;
        i.name = std::string(e.name);
        i.method = e.is_method;
        i.get = e.can_get;
        i.put = e.can_put;
        i.min_args = e.min_args;
        i.max_args = e.max_args;
        out.push_back(std::move(i));
    }
    return out;
}

}  // namespace platform::com
