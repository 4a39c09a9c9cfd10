/*
 * Opens the Vulkan loader, creates an instance and hands out devices from it. The constructor does
 * the work in one pass: load volk, check extensions, create the instance, then collect adapter
 * names. It returns early on failure, so openVulkanRenderInterface and createDevice test validity
 * and give back null instead of a half-built object. The validation switch and its two counters
 * are process-wide and shared by every interface, and the switch must be set before construction
 * to take effect. One process-wide mutex is held while an instance is created or destroyed.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {

// On this platform SDL creates the window surface; its window systems are
// optional so that a headless machine still gets an instance.
const char* const requiredInstanceExtensions[] = {"VK_KHR_surface"};
// Whichever of these the loader reports are enabled. If none is found, the instance is still
// created and surfaceExtensionsEnabled ends up false.
const char* const optionalInstanceExtensions[] = {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"};

// The fields are atomic because Vulkan may call debugCallback on whatever thread made the
// offending call, while another thread reads the counts.
struct ValidationState {
    std::atomic<bool> enabled{false};
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> warnings{0};
};
ValidationState& validation() {
    static ValidationState state;
    return state;
}

// Counts and prints each message by severity, testing the error bit first. The messenger
// subscribes only to warnings and errors, so other severities are not expected here.
VKAPI_ATTR VkBool32 VKAPI_CALL debugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        validation().errors.fetch_add(1);
        std::fprintf(stderr, "[RHI] validation error: %s\n", data->pMessage ? data->pMessage : "");
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        validation().warnings.fetch_add(1);
        std::fprintf(stderr, "[RHI] validation warning: %s\n", data->pMessage ? data->pMessage : "");
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the
    // layer to abort it.
    return VK_FALSE;
}

bool layerAvailable(const char* name) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const auto& layer : layers) {
        if (std::strcmp(layer.layerName, name) == 0) return true;
    }
    return false;
}

} // namespace

// Returns the lock already held, and the caller keeps it for as long as the returned object lives.
// Dropping the result would unlock at once, so it must be bound to a named variable. The mutex is
// not recursive: taking it twice on one thread would deadlock.
std::unique_lock<std::mutex> lockVulkanDeviceList() {
    static std::mutex deviceList;
    return std::unique_lock<std::mutex>(deviceList);
}

void setVulkanValidation(bool enabled) { validation().enabled.store(enabled); }
uint32_t vulkanValidationErrorCount() { return validation().errors.load(); }
uint32_t vulkanValidationWarningCount() { return validation().warnings.load(); }
// The two stores are separate, so a message arriving between them can leave one counter at zero
// and the other not.
void resetVulkanValidationErrorCount() {
    validation().errors.store(0);
    validation().warnings.store(0);
}

VulkanInterface::VulkanInterface() {
    // volk loads the system's Vulkan loader library and the global entry points.
    VkResult res = volkInitialize();
    if (res != VK_SUCCESS) {
        reportVulkanError("volkInitialize", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "rhi";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "rhi";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_MAKE_VERSION(1, 2, 0);

    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());

    // Starts with every required name and strikes out those the loader offers; whatever is left
    // after the loop is missing.
    std::set<std::string> missing(std::begin(requiredInstanceExtensions), std::end(requiredInstanceExtensions));
    std::vector<const char*> enabledOptional;
    bool debugUtils = false;
    for (const auto& ext : available) {
        missing.erase(ext.extensionName);
        for (const char* optional : optionalInstanceExtensions) {
            if (std::strcmp(optional, ext.extensionName) == 0) enabledOptional.push_back(optional);
        }
        if (std::strcmp(ext.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) debugUtils = true;
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    std::vector<const char*> extensions(std::begin(requiredInstanceExtensions), std::end(requiredInstanceExtensions));
    extensions.insert(extensions.end(), enabledOptional.begin(), enabledOptional.end());
    surfaceExtensionsEnabled = !enabledOptional.empty();

    std::vector<const char*> layers;
    // Three conditions must hold: validation was asked for, the debug utils extension exists, and
    // the layer is installed. If it was asked for but another one fails, a notice is printed and
    // the instance is created without validation.
    const bool validate = validation().enabled.load() && debugUtils && layerAvailable("VK_LAYER_KHRONOS_validation");
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = debugCallback;
    if (validate) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    } else if (validation().enabled.load()) {
        std::fprintf(stderr, "[RHI] validation layer not available\n");
    }

    VkInstanceCreateInfo createInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    // Chaining the messenger settings here covers messages raised during vkCreateInstance and
    // vkDestroyInstance, when debugMessenger does not exist.
    createInfo.pNext = validate ? &messengerInfo : nullptr;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledLayerCount = static_cast<uint32_t>(layers.size());
    createInfo.ppEnabledLayerNames = layers.empty() ? nullptr : layers.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    createInfo.ppEnabledExtensionNames = extensions.data();
    {
        const auto held = lockVulkanDeviceList();
        res = vkCreateInstance(&createInfo, nullptr, &instance);
        if (!keepCreated("vkCreateInstance", res, instance)) return;
        // Must follow instance creation and precede the messenger call and device enumeration,
        // because it fills in the instance-level function pointers they go through.
        volkLoadInstance(instance);
        if (validate) vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &debugMessenger);
    }
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        if (properties.deviceType >= VK_PHYSICAL_DEVICE_TYPE_OTHER && properties.deviceType <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

VulkanInterface::~VulkanInterface() {
    if (instance == VK_NULL_HANDLE) return;
    // The lock is released only after vkDestroyInstance returns. The messenger goes first because
    // it is a child of the instance.
    const auto held = lockVulkanDeviceList();
    if (debugMessenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, debugMessenger, nullptr);
    vkDestroyInstance(instance, nullptr);
}

// The device keeps a pointer to this interface, passed as this. A device that fails to initialise
// is destroyed here and null is returned.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    if (!isValid()) return nullptr;
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) return nullptr;
    return device;
}

const std::vector<std::string>& VulkanInterface::listDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& VulkanInterface::interfaceCapabilities() const { return capabilities; }

std::unique_ptr<RenderInterface> openVulkanRenderInterface() {
    auto renderInterface = std::make_unique<VulkanInterface>();
    if (!renderInterface->isValid()) return nullptr;
    return renderInterface;
}

} // namespace rhi
