#pragma once
// The part of the DirectX Shader Compiler's COM interface the renderer
// calls, for Windows toolchains without DXC's own dxcapi.h (mingw-w64 and
// Debian's D3D12 headers ship none; the Windows SDK and DXC's releases do,
// and are preferred when present). Each interface declares its methods in
// DXC's order up to the last one called here, so every call lands on DXC's
// slot; nothing past that is declared. The ids are DXC's.
#include <windows.h>
#include <unknwn.h>

// COM objects are released, never deleted, so no interface has a virtual
// destructor.
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
struct DECLSPEC_UUID("8BA5FB08-5195-40e2-AC58-0D989C3A0102") IDxcBlob : public IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

struct DECLSPEC_UUID("7241d424-2646-4191-97c0-98e96e42fc68") IDxcBlobEncoding : public IDxcBlob {
  virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) = 0;
};

struct DECLSPEC_UUID("CEDB484A-D4E9-445A-B991-CA21CA157DC2") IDxcOperationResult : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

struct DECLSPEC_UUID("7f61fc7d-950d-467f-b3e3-3c02fb49187c") IDxcIncludeHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR fileName, IDxcBlob** source) = 0;
};

struct DxcDefine {
  LPCWSTR Name;
  LPCWSTR Value;
};

struct DECLSPEC_UUID("8c210bf3-011f-4422-8d70-6f9acb8db617") IDxcCompiler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint,
                                            LPCWSTR targetProfile, LPCWSTR* arguments, UINT32 argumentCount,
                                            const DxcDefine* defines, UINT32 defineCount,
                                            IDxcIncludeHandler* includeHandler, IDxcOperationResult** result) = 0;
};

struct DECLSPEC_UUID("F1B5BE2A-62DD-4327-A1C2-42AC1E1E78E6") IDxcLinker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR libraryName, IDxcBlob* library) = 0;
  virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryName, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                         UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                         IDxcOperationResult** result) = 0;
};

struct DECLSPEC_UUID("4605C4CB-2019-492A-ADA4-65F20BB7D67F") IDxcUtils : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                                       IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                         IDxcBlobEncoding** blob) = 0;
};
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IDxcBlob, 0x8BA5FB08, 0x5195, 0x40e2, 0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02)
__CRT_UUID_DECL(IDxcBlobEncoding, 0x7241d424, 0x2646, 0x4191, 0x97, 0xc0, 0x98, 0xe9, 0x6e, 0x42, 0xfc, 0x68)
__CRT_UUID_DECL(IDxcOperationResult, 0xCEDB484A, 0xD4E9, 0x445A, 0xB9, 0x91, 0xCA, 0x21, 0xCA, 0x15, 0x7D, 0xC2)
__CRT_UUID_DECL(IDxcIncludeHandler, 0x7f61fc7d, 0x950d, 0x467f, 0xb3, 0xe3, 0x3c, 0x02, 0xfb, 0x49, 0x18, 0x7c)
__CRT_UUID_DECL(IDxcCompiler, 0x8c210bf3, 0x011f, 0x4422, 0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17)
__CRT_UUID_DECL(IDxcLinker, 0xF1B5BE2A, 0x62DD, 0x4327, 0xA1, 0xC2, 0x42, 0xAC, 0x1E, 0x1E, 0x78, 0xE6)
__CRT_UUID_DECL(IDxcUtils, 0x4605C4CB, 0x2019, 0x492A, 0xAD, 0xA4, 0x65, 0xF2, 0x0B, 0xB7, 0xD6, 0x7F)
#endif

// The classes DxcCreateInstance makes (the utilities share the library's id).
inline constexpr CLSID CLSID_DxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
inline constexpr CLSID CLSID_DxcLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
inline constexpr CLSID CLSID_DxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};

// Exported by dxcompiler.dll.
extern "C" __declspec(dllimport) HRESULT __stdcall DxcCreateInstance(REFCLSID classId, REFIID interfaceId,
                                                                      LPVOID* object);
