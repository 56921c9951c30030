// What screen readers learn about the form's controls through Microsoft Active Accessibility.
// The system's own accessible object of each control stays the source of everything; a thin
// object in front of it names the controls that show no name of their own (the list, the
// picture), tells what each detail box is, names each box by its label as the label reads at
// the time, and shows the picture as the button that opens the task menu.
// clang-format off
#include "platform/forms.h"
#include <windows.h>
#include <oleacc.h>
// clang-format on

#include <string>

#include "platform/win32/forms_runtime.h"
#include "platform/win32/utf16.h"

namespace win32_forms {
namespace {

constexpr wchar_t kPressAction[] = L"Press";

// oleacc is loaded the first time a screen reader asks, so that a program nobody reads starts
// without it.
using CreateStdAccessibleObjectFunction = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
using LresultFromObjectFunction = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);

struct Oleacc {
  CreateStdAccessibleObjectFunction createStdAccessibleObject = nullptr;
  LresultFromObjectFunction lresultFromObject = nullptr;
};

const Oleacc& TheOleacc() {
  static const Oleacc oleacc = [] {
    Oleacc loaded;
    HMODULE module = LoadLibraryW(L"oleacc.dll");
    if (module != nullptr) {
      loaded.createStdAccessibleObject = reinterpret_cast<CreateStdAccessibleObjectFunction>(
          reinterpret_cast<void*>(GetProcAddress(module, "CreateStdAccessibleObject")));
      loaded.lresultFromObject = reinterpret_cast<LresultFromObjectFunction>(
          reinterpret_cast<void*>(GetProcAddress(module, "LresultFromObject")));
    }
    return loaded;
  }();
  return oleacc;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

HRESULT ReturnText(const std::string& text, BSTR* out) {
  if (out == nullptr) {
    return E_INVALIDARG;
  }
  *out = SysAllocString(win32::Utf16FromUtf8(text).c_str());
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The row of the label that names the control of this row, or -1.
int LabelRowOf(int row) {
  const auto& controls = TheRuntime().form->controls;
  for (std::size_t label = 0; label < controls.size(); ++label) {
    if (controls[label].labelFor == row) {
      return static_cast<int>(label);
    }
  }
  return -1;
}

// Everything is passed on to the system's object, except what the description says better.
// A COM object ends itself in its last Release, never through a pointer to its interface: the
// interface's destructor needs no virtual one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AccessibleControl final : public IAccessible {
 public:
  AccessibleControl(IAccessible* standard, int row) : standard_(standard), row_(row) {}
  AccessibleControl(const AccessibleControl&) = delete;
  AccessibleControl& operator=(const AccessibleControl&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, __uuidof(IAccessible))) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces (IEnumVARIANT of the list's entries, ...) are the system object's own.
    return standard_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      standard_->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    return standard_->Invoke(id, iid, locale, flags, params, result, exception, argumentError);
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (IsSelf(child)) {
      if (!Spec().accessibleName.empty()) {
        return ReturnText(std::string(Spec().accessibleName), name);
      }
      if (const int label = LabelRowOf(row_); label >= 0) {
        return ReturnText(WindowText(ControlWindow(label)), name);
      }
    }
    return standard_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    if (IsSelf(child) && !Spec().accessibleDescription.empty()) {
      return ReturnText(std::string(Spec().accessibleDescription), description);
    }
    return standard_->get_accDescription(child, description);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (IsSelf(child) && role != nullptr && OwnRole() != 0) {
      role->vt = VT_I4;
      role->lVal = OwnRole();
      return S_OK;
    }
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    const HRESULT result = standard_->get_accState(child, state);
    if (SUCCEEDED(result) && IsSelf(child) && Spec().opensPopup && state != nullptr &&
        state->vt == VT_I4) {
      state->lVal = (state->lVal | STATE_SYSTEM_HASPOPUP) & ~STATE_SYSTEM_FOCUSABLE;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (IsSelf(child) && Spec().opensPopup) {
      return ReturnText(win32::Utf8FromUtf16(kPressAction), action);
    }
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG left, LONG top, VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  // The press is posted as the click's own notification: the reader's call returns before the
  // menu opens and waits for the user.
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (IsSelf(child) && Spec().opensPopup) {
      HWND control = ControlWindow(row_);
      PostMessageW(TheRuntime().window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), STN_CLICKED),
                   reinterpret_cast<LPARAM>(control));
      return S_OK;
    }
    return standard_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  const forms::ControlSpec& Spec() const { return ControlSpecOf(row_); }

  // The picture opens a menu; a list box is a list also where the system's object knows only a
  // client area (Wine's).
  LONG OwnRole() const {
    if (Spec().opensPopup) {
      return ROLE_SYSTEM_BUTTONMENU;
    }
    return Spec().kind == forms::ControlKind::ListBox ? ROLE_SYSTEM_LIST : 0;
  }

  IAccessible* standard_;
  int row_;
  LONG references_ = 1;
};
#pragma GCC diagnostic pop

constexpr wchar_t kOriginalProcedureProperty[] = L"QuorvelOriginalProcedure";

LRESULT AnswerAccessibleObject(HWND control, WPARAM wParam, int row) {
  const Oleacc& oleacc = TheOleacc();
  if (oleacc.createStdAccessibleObject == nullptr || oleacc.lresultFromObject == nullptr) {
    return 0;
  }
  IAccessible* standard = nullptr;
  if (FAILED(oleacc.createStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&standard))) ||
      standard == nullptr) {
    return 0;
  }
  auto* object = new AccessibleControl(standard, row);
  const LRESULT answer = oleacc.lresultFromObject(__uuidof(IAccessible), wParam, object);
  object->Release();
  return answer;
}

LRESULT CALLBACK AccessibleControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto original = reinterpret_cast<WNDPROC>(GetPropW(control, kOriginalProcedureProperty));
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
    for (std::size_t row = 0; row < TheRuntime().controls.size(); ++row) {
      if (TheRuntime().controls[row] == control) {
        if (const LRESULT answer = AnswerAccessibleObject(control, wParam, static_cast<int>(row));
            answer != 0) {
          return answer;
        }
      }
    }
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(control, kOriginalProcedureProperty);
  }
  return CallWindowProcW(original, control, message, wParam, lParam);
}

bool SaysMoreThanTheSystem(const forms::ControlSpec& spec) {
  return !spec.accessibleName.empty() || !spec.accessibleDescription.empty() || spec.opensPopup;
}

}  // namespace

void MakeControlsAccessible(Runtime& runtime) {
  for (std::size_t row = 0; row < runtime.controls.size(); ++row) {
    if (!SaysMoreThanTheSystem(runtime.form->controls[row]) &&
        LabelRowOf(static_cast<int>(row)) < 0) {
      continue;
    }
    HWND control = runtime.controls[row];
    const LONG_PTR original = GetWindowLongPtrW(control, GWLP_WNDPROC);
    SetPropW(control, kOriginalProcedureProperty, reinterpret_cast<HANDLE>(original));
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AccessibleControlProc));
  }
}

// Screen readers follow a live label by the name changes of its window.
void AnnounceCaption(int row) {
  if (ControlSpecOf(row).liveRegion) {
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, ControlWindow(row), OBJID_CLIENT, CHILDID_SELF);
  }
}

}  // namespace win32_forms
