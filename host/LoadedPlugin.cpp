// The plug-in as the softphone sees it: a library whose entry points are found by their
// plain names (on Windows the stdcall functions are exported under those names beside
// the decorated ones).
#include "PluginApi.h"
#include "SharedLibrary.h"

namespace {

// Passes each call on to the library through a function pointer. The pointers start as null and
// are filled by Resolve, which must succeed before any other method is called; LoadPlugin keeps to
// this by handing out only resolved objects. The object owns the library handle from construction
// on, and the pointers are good only until the destructor closes it.
class LoadedPluginApi final : public PluginApi {
  public:
    explicit LoadedPluginApi(void* library) : library(library) {}
    ~LoadedPluginApi() override { CloseSharedLibrary(library); }

    // False with error naming the first entry point that the library lacks.
    bool Resolve(std::string& error) {
        // The && chain stops at the first name not found, so the error is about that one and the
        // pointers after it stay null.
        return Find("SetCallbacks", setCallbacks, error) && Find("Connect", connect, error) &&
               Find("Disconnect", disconnect, error) &&
               Find("GetPhoneCapabilities", getPhoneCapabilities, error) &&
               Find("GetPhoneInterfaceDescription", getPhoneInterfaceDescription, error) &&
               Find("GetPhoneSettings", getPhoneSettings, error) && Find("Ring", ring, error) &&
               Find("SavePhoneSettings", savePhoneSettings, error) &&
               Find("SetCallState", setCallState, error) &&
               Find("SetRegistrationState", setRegistrationState, error) &&
               Find("ShowSettings", showSettings, error) &&
               Find("SomeFunction", someFunction, error);
    }

    void SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                      KeyCallback lpKey) override {
        setCallbacks(cookie, lpLog, lpConnect, lpKey);
    }
    int Connect() override { return connect(); }
    int Disconnect() override { return disconnect(); }
    void GetPhoneCapabilities(PhoneCapabilities** capabilities) override {
        getPhoneCapabilities(capabilities);
    }
    void GetPhoneInterfaceDescription(PhoneInterfaceDescription* description) override {
        getPhoneInterfaceDescription(description);
    }
    int GetPhoneSettings(PhoneSettings* settings) override { return getPhoneSettings(settings); }
    int Ring(int state) override { return ring(state); }
    int SavePhoneSettings(PhoneSettings* settings) override { return savePhoneSettings(settings); }
    int SetCallState(int state, const char* display) override {
        return setCallState(state, display);
    }
    int SetRegistrationState(int state) override { return setRegistrationState(state); }
    int ShowSettings(void* owner) override { return showSettings(owner); }
    int SomeFunction(const char* text) override { return someFunction(text); }

  private:
    // Function is deduced from the member passed in, so the cast always gives the type that member
    // was declared with. The error is written only when the lookup fails.
    template <class Function>
    bool Find(const char* name, Function& function, std::string& error) {
        function = reinterpret_cast<Function>(FindExport(library, name));
        if (function == nullptr) {
            error = std::string("the library has no entry point '") + name + "'";
        }
        return function != nullptr;
    }

    void* library;
    // The declarations of the host interface give each entry point's calling convention.
    decltype(&::SetCallbacks) setCallbacks = nullptr;
    // The leading :: picks the global declaration, since inside the class the plain name means the
    // method. decltype does not evaluate its operand, so this needs only the declaration, not a
    // linked-in definition.
    decltype(&::Connect) connect = nullptr;
    decltype(&::Disconnect) disconnect = nullptr;
    decltype(&::GetPhoneCapabilities) getPhoneCapabilities = nullptr;
    decltype(&::GetPhoneInterfaceDescription) getPhoneInterfaceDescription = nullptr;
    decltype(&::GetPhoneSettings) getPhoneSettings = nullptr;
    decltype(&::Ring) ring = nullptr;
    decltype(&::SavePhoneSettings) savePhoneSettings = nullptr;
    decltype(&::SetCallState) setCallState = nullptr;
    decltype(&::SetRegistrationState) setRegistrationState = nullptr;
    decltype(&::ShowSettings) showSettings = nullptr;
    decltype(&::SomeFunction) someFunction = nullptr;
};

}  // namespace

std::unique_ptr<PluginApi> LoadPlugin(const std::string& path, std::string& error) {
    void* library = OpenSharedLibrary(path, error);
    if (library == nullptr) {
        return nullptr;
    }
    // From here the object closes the library, also on the failed return below, where plugin is
    // destroyed.
    auto plugin = std::make_unique<LoadedPluginApi>(library);
    if (!plugin->Resolve(error)) {
        // Puts the path in front, as in 'x.dll': the library has no entry point 'Ring'. When the
        // library does not open at all, the message from OpenSharedLibrary is passed on as it is.
        error = "'" + path + "': " + error;
        return nullptr;
    }
    return plugin;
}
