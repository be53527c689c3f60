"""The dist folder is usable by a program outside the tree: header and import library
are enough to build against ZNPublic.dll, and the program works under Wine."""
import pathlib
import subprocess

from conftest import ROOT, run_wine, winpath


def test_dist_holds_library_header_and_import_library(dist):
    for rel in ["ZNPublic.dll", "sdk/include/ZNPublic.h", "sdk/lib/libZNPublic.dll.a"]:
        assert (dist / rel).is_file(), rel


def test_outside_program_links_against_dist_and_stores_cipher_text(dist, workdir, mingw_cxx):
    exe = workdir / "consumer.exe"
    subprocess.run(
        [mingw_cxx, "-std=c++20", "-municode", "-static", "-static-libgcc", "-static-libstdc++",
         str(ROOT / "examples/znpublic-consumer/main.cpp"),
         # by path: with -static the linker would not search import libraries
         "-I", str(dist / "sdk/include"), str(dist / "sdk/lib/libZNPublic.dll.a"),
         "-o", str(exe)],
        check=True, timeout=120)
    (workdir / "ZNPublic.dll").write_bytes((dist / "ZNPublic.dll").read_bytes())

    ini = workdir / "Config.ini"
    out = run_wine(exe, "abc", winpath(ini)).stdout.split()
    assert out == ["444628", "abc"]
    # the effect on disk, read from outside Wine
    text = ini.read_bytes().decode("ascii")
    assert "[ZNClient]" in text and "Pwd=444628" in text


def test_client_keeps_every_icon_image_of_its_scripts(dist):
    # Icon images are numbered per resource compile; two compiles with icons in one program
    # collide and the linker silently drops one side's images, so groups show the wrong picture.
    import re
    import shutil
    import struct
    windres = shutil.which("i686-w64-mingw32-windres")
    assert windres, "the mingw resource compiler is missing: run scripts/install-deps"
    expected = 0
    # the scripts compiled as one (client/app/client_res.rc); an icon is found in its script's
    # folder or, as that compile's include folders allow, in the browser's
    for script in ["client/ui/browser/browser.rc", "client/ui/tabs/tabs.rc",
                   "client/features/tray/tray_icon.rc"]:
        path = ROOT / script
        for name in re.findall(r'^\w+\s+ICON\s+"([^"]+)"', path.read_text(), re.M):
            found = next(f for f in [path.parent / name, ROOT / "client/ui/browser" / name] if f.exists())
            expected += struct.unpack_from("<H", found.read_bytes(), 4)[0]
    dump = subprocess.run([windres, "-i", str(dist / "client.exe"), "-O", "rc"],
                          capture_output=True, text=True, check=True, timeout=60).stdout
    images = len(re.findall(r"^\d+ 3 /\* RT_ICON \*/", dump, re.M))
    assert images == expected


# ---- the deliverables start on Windows XP SP3 -------------------------------------------------

# What each deliverable is, in dist/.
XP_DELIVERABLES = ["client.exe", "connector.exe", "AgentLink.dll", "ZNPublic.dll",
                   "languages/znresource_en.dll", "languages/znresource_cn.dll",
                   "languages/znresource_hk.dll",
                   # runs on the target machine during the package's install
                   "zndeploy.exe"]

# Libraries a 32-bit XP SP3 has, and ours (and the outside libraries the deliverables link).
XP_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "ws2_32.dll", "wsock32.dll", "iphlpapi.dll",
    "netapi32.dll", "wtsapi32.dll", "activeds.dll", "winspool.drv", "psapi.dll", "secur32.dll",
    "crypt32.dll", "mpr.dll", "imm32.dll", "msimg32.dll", "version.dll", "shlwapi.dll",
    "uxtheme.dll", "userenv.dll", "msvcrt.dll", "rpcrt4.dll", "winmm.dll", "oleacc.dll", "msi.dll",
    "znpublic.dll", "agentlink.dll", "znproxy.dll", "zncipher.dll",
}

# Functions newer than XP SP3 that a build with newer headers, or the runtime, can pull in:
# the ones the deliverables called before (RegGetValueW, GetTickCount64, inet_ntop,
# QueryFullProcessImageNameW) and the other usual ones of each library.
POST_XP = {
    "kernel32.dll": """
        GetTickCount64 QueryFullProcessImageNameA QueryFullProcessImageNameW
        InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
        ReleaseSRWLockShared TryAcquireSRWLockExclusive TryAcquireSRWLockShared
        InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
        WakeConditionVariable WakeAllConditionVariable InitOnceExecuteOnce InitOnceInitialize
        InitOnceBeginInitialize InitOnceComplete InitializeCriticalSectionEx
        CreateSymbolicLinkA CreateSymbolicLinkW GetFinalPathNameByHandleA GetFinalPathNameByHandleW
        CancelIoEx CancelSynchronousIo GetFileInformationByHandleEx SetFileInformationByHandle
        FlsAlloc FlsFree FlsGetValue FlsSetValue GetLocaleInfoEx LocaleNameToLCID LCIDToLocaleName
        GetUserDefaultLocaleName GetSystemDefaultLocaleName CompareStringEx LCMapStringEx
        GetDateFormatEx GetTimeFormatEx GetNumberFormatEx EnumSystemLocalesEx IsValidLocaleName
        ResolveLocaleName GetThreadId GetProcessIdOfThread CreateEventExA CreateEventExW
        CreateMutexExA CreateMutexExW CreateSemaphoreExW CreateWaitableTimerExW
        CreateThreadpoolWork CreateThreadpoolTimer CreateThreadpoolWait SubmitThreadpoolWork
        CloseThreadpoolWork WaitForThreadpoolWorkCallbacks SetThreadpoolTimer SetThreadErrorMode
        GetThreadErrorMode GetErrorMode GetSystemTimePreciseAsFileTime GetCurrentProcessorNumber
        GetQueuedCompletionStatusEx SetFileCompletionNotificationModes
        GetDynamicTimeZoneInformation AddDllDirectory RemoveDllDirectory SetDefaultDllDirectories
        SetSearchPathMode K32GetModuleFileNameExW K32EnumProcesses K32GetProcessImageFileNameW
        K32GetModuleBaseNameW K32EnumProcessModules Wow64DisableWow64FsRedirection
        Wow64RevertWow64FsRedirection GetProductInfo GetThreadPreferredUILanguages
        GetUserPreferredUILanguages SetThreadPreferredUILanguages RaiseFailFastException
        GetLogicalProcessorInformationEx GetNamedPipeClientProcessId CreateFile2 CopyFile2
        QueryThreadCycleTime QueryProcessCycleTime RegisterApplicationRestart
        RegisterApplicationRecoveryCallback CreateRemoteThreadEx InitializeProcThreadAttributeList
        UpdateProcThreadAttribute DeleteProcThreadAttributeList FindFirstFileNameW
        FindFirstStreamW GetVolumeInformationByHandleW ReOpenFile InterlockedCompareExchange64
        """,
    "advapi32.dll": """
        RegGetValueA RegGetValueW RegDeleteTreeA RegDeleteTreeW RegSetKeyValueA RegSetKeyValueW
        RegDeleteKeyValueW RegCopyTreeW RegDeleteKeyExA RegDeleteKeyExW RegLoadMUIStringW
        RegOpenKeyTransactedW RegCreateKeyTransactedW RegDisablePredefinedCacheEx EventRegister
        EventUnregister EventWrite EventWriteString EventEnabled
        """,
    "ws2_32.dll": """
        inet_ntop inet_pton InetNtopW InetPtonW WSAPoll GetAddrInfoExA GetAddrInfoExW
        SetAddrInfoExW FreeAddrInfoExW WSASendMsg WSAConnectByNameW WSAConnectByList
        """,
    "user32.dll": """
        ChangeWindowMessageFilter ChangeWindowMessageFilterEx SetProcessDPIAware IsProcessDPIAware
        GetDpiForWindow GetDpiForSystem SetProcessDpiAwarenessContext SetThreadDpiAwarenessContext
        AdjustWindowRectExForDpi SystemParametersInfoForDpi GetSystemMetricsForDpi
        EnableNonClientDpiScaling AddClipboardFormatListener RemoveClipboardFormatListener
        ShutdownBlockReasonCreate ShutdownBlockReasonDestroy RegisterPowerSettingNotification
        SetWindowDisplayAffinity GetWindowDisplayAffinity CalculatePopupWindowPosition
        LogicalToPhysicalPoint PhysicalToLogicalPoint WindowFromPhysicalPoint RegisterTouchWindow
        GetTouchInputInfo GetGestureInfo SetGestureConfig UpdateLayeredWindowIndirect
        GetDisplayConfigBufferSizes QueryDisplayConfig
        """,
    "shell32.dll": """
        SHGetKnownFolderPath SHGetKnownFolderIDList SHCreateItemFromParsingName
        SHCreateItemFromIDList SHCreateShellItemArrayFromIDLists SHGetStockIconInfo
        Shell_NotifyIconGetRect SHGetPropertyStoreForWindow SetCurrentProcessExplicitAppUserModelID
        SHOpenWithDialog SHGetIDListFromObject SHCreateItemInKnownFolder
        SHQueryUserNotificationState SHGetPathFromIDListEx SHCreateDefaultContextMenu
        SHGetDriveMedia
        """,
    # XP's comctl32 5.82 (no manifest asks for version 6) exports the subclass functions by
    # ordinal only
    "comctl32.dll": """
        TaskDialog TaskDialogIndirect LoadIconMetric LoadIconWithScaleDown ImageList_CoCreateInstance
        SetWindowSubclass GetWindowSubclass RemoveWindowSubclass DefSubclassProc
        """,
    "ole32.dll": "CoGetApartmentType CoDisconnectContext CoIncrementMTAUsage CoWaitForMultipleObjects",
    # msvcrt.dll names that 32-bit XP's (7.0.2600) lacks: added with Windows Server 2003, Vista
    # and later (the secure _s functions, the *_l locale functions, the 32-bit time names, ...)
    "msvcrt.dll": """
        __CxxCallUnwindVecDtor __CxxFrameHandler2 ___lc_collate_cp_func _mkgmtime _mkgmtime64 _wctype
        __CppXcptFilter __CxxCallUnwindDelDtor __CxxFrameHandler3 __daylight __dstbias __strncnt
        __wcserror_s __wcsncnt _access_s _atodbl_l _atof_l _atoflt_l _atoi64_l _atoi_l _atol_l
        _atoldbl_l _cgets_s _cgetws_s _chsize_s _chvalidator _chvalidator_l _controlfp_s _cprintf_l
        _cprintf_p _cprintf_s _cscanf_s _ctime32 _ctime32_s _ctime64_s _cwprintf_s _difftime32
        _difftime64 _ecvt_s _except_handler4_common _fcvt_s _fprintf_l _fprintf_p _fprintf_s_l
        _freea _fscanf_l _fscanf_s_l _fseeki64 _ftelli64 _ftime32 _ftime32_s _ftime64_s _ftol2
        _ftol2_sse _futime32 _fwprintf_l _fwprintf_p _gcvt_s _get_doserrno _get_environ _get_errno
        _get_fileinfo _get_fmode _get_osplatform _get_osver _get_output_format _get_pgmptr
        _get_wenviron _get_winmajor _get_winminor _get_winver _get_wpgmptr _gmtime32 _gmtime32_s
        _gmtime64_s _i64toa_s _i64tow_s _initterm_e _invalid_parameter _isalnum_l _isalpha_l
        _isctype_l _isdigit_l _islower_l _isspace_l _isupper_l _iswalpha_l _iswctype_l _iswdigit_l
        _iswspace_l _isxdigit_l _itoa_s _itow_s _lfind_s _local_unwind4 _localtime32
        _localtime32_s _localtime64_s _lsearch_s _ltoa_s _ltow_s _makepath_s _mbscat_s _mbscpy_s
        _mbsnlen _mbstowcs_l _mbstowcs_s_l _mbstrnlen _memicmp_l _mkgmtime32 _mktemp_s _mktime32
        _printf_l _printf_p _printf_s_l _putenv_s _scprintf_l _searchenv_s _set_controlfp
        _set_doserrno _set_errno _set_fileinfo _set_fmode _set_output_format _snprintf_c
        _snprintf_l _snprintf_s _snscanf_s _snwprintf_l _snwprintf_s _sopen_s _splitpath_s
        _sprintf_l _sprintf_p_l _sprintf_s_l _sscanf_l _sscanf_s_l _strcoll_l _strdate_s
        _strerror_s _stricmp_l _strlwr_s _strnicmp_l _strnset_s _strset_s _strtime_s _strtod_l
        _strtoi64_l _strtol_l _strtoui64_l _strtoul_l _strupr_s _swprintf_c _swprintf_s_l
        _swscanf_s_l _time32 _tolower_l _toupper_l _towlower_l _towupper_l _ui64toa_s _ui64tow_s
        _ultoa_s _ultow_s _umask_s _utime32 _vcprintf _vcwprintf _vfprintf_l _vfprintf_s_l
        _vfwprintf_l _vfwprintf_s_l _vprintf_l _vscprintf_l _vsnprintf_c _vsnprintf_l
        _vsnprintf_s _vsnprintf_s_l _vsnwprintf_l _vsnwprintf_s _vsnwprintf_s_l _vsprintf_l
        _vsprintf_p _vswprintf_c _vswprintf_l _waccess_s _wasctime_s _wassert _wcscoll_l
        _wcserror_s _wcsftime_l _wcsicmp_l _wcslwr_s _wcsnicmp_l _wcsnset_s _wcsset_s
        _wcstoi64_l _wcstol_l _wcstombs_l _wcstombs_s_l _wcstoui64_l _wcstoul_l _wcsupr_s
        _wctime32 _wctime32_s _wctime64_s _wctomb_s_l _wfopen_s _wfreopen_s _wgetenv_s
        _wmakepath_s _wmktemp_s _wputenv_s _wsearchenv_s _wsopen_s _wsplitpath_s _wstrdate_s
        _wstrtime_s _wtmpnam_s _wtof_l _wtoi64_l _wtoi_l _wtol_l _wutime32 asctime_s bsearch_s
        btowc clearerr_s fopen_s fprintf_s freopen_s fscanf_s fwprintf_s fwscanf_s getenv_s mbrlen
        mbrtowc mbsrtowcs mbsrtowcs_s mbstowcs_s memcpy_s memmove_s printf_s qsort_s rand_s
        scanf_s sprintf_s sscanf_s strcat_s strcpy_s strerror_s strncat_s strncpy_s strnlen
        strtok_s swprintf_s swscanf_s tanhf tmpfile_s tmpnam_s vfprintf_s vfwprintf_s vprintf_s
        vsprintf_s vswprintf_s vwprintf_s wcrtomb wcrtomb_s wcscat_s wcscpy_s wcsncat_s wcsncpy_s
        wcsnlen wcsrtombs wcsrtombs_s wcstok_s wcstombs_s wctob wctomb_s wprintf_s wscanf_s
        _create_locale _free_locale _get_current_locale _configthreadlocale _wcstod_l fabsf
        _aligned_msize _recalloc _set_invalid_parameter_handler _get_invalid_parameter_handler
        _invalid_parameter_noinfo _dupenv_s _wdupenv_s
        """,
}


def pe_facts(path):
    """The PE header's versions, the size of the delay import directory and the imports (DLL
    name lower case -> names), from the mingw objdump."""
    import re
    import shutil
    objdump = shutil.which("i686-w64-mingw32-objdump")
    assert objdump, "the mingw binutils are missing: run scripts/install-deps"
    text = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True, check=True,
                          timeout=60).stdout
    versions = {k: int(v, 16) if v.startswith("0x") else int(v)
                for k, v in re.findall(r"^(Major\w+Version|Minor\w+Version)\s+(\S+)$", text, re.M)}
    # objdump lists no delay import directory: a deliverable must have none for the check to be
    # whole (the delay libraries of dlltool fill none; delay_imports reads theirs)
    delay = re.search(r"^Entry d ([0-9a-f]+) ([0-9a-f]+) Delay Import Directory", text, re.M)
    assert delay, "objdump shows no data directory"
    versions["delay_import_bytes"] = int(delay.group(2), 16)
    imports = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            current = imports.setdefault(m.group(1).lower(), set())
            continue
        if current is None:
            continue
        m = re.match(r"^\s+[0-9a-f]+\s+(?:<none>\s+)?([0-9a-f]+)\s+(\S+)", line)
        if m:
            current.add(m.group(2))
        elif not line.strip():
            current = None
    for dll, names in delay_imports(path).items():
        imports.setdefault(dll, set()).update(names)
    return versions, imports


def delay_imports(path):
    """The imports a program loads at their first call through dlltool's delay libraries (DLL
    name lower case -> names), which fill no delay import directory: each library's head stub
    pushes the address of its descriptor (attributes 1, then the RVAs of the DLL name, module
    handle, address table and name table) and calls the loader helper. Read from the file."""
    import re
    import struct
    data = pathlib.Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    sections = []
    for i in range(sections_count):
        at = pe + 24 + optional_size + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
        sections.append((va, max(vsize, rawsize), raw))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise AssertionError(f"{path}: RVA {rva:#x} lies in no section")

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii")

    found = {}
    # push ecx; push edx; push eax; push <descriptor>; call <helper>
    for m in re.finditer(rb"\x51\x52\x50\x68(....)\xe8", data, re.S):
        descriptor = offset(struct.unpack("<I", m.group(1))[0] - base)
        attributes, name, _, _, table = struct.unpack_from("<IIIII", data, descriptor)
        if attributes != 1:
            continue
        names = found.setdefault(text(name).lower(), set())
        at = offset(table)
        while True:
            entry = struct.unpack_from("<I", data, at)[0]
            if entry == 0:
                break
            names.add(text(entry + 2) if not entry & 0x80000000 else f"#{entry & 0xFFFF}")
            at += 4
    return found


def test_deliverables_start_on_windows_xp(dist):
    problems = []
    for rel in XP_DELIVERABLES:
        versions, imports = pe_facts(dist / rel)
        for kind in ("OSystem", "Subsystem"):
            v = (versions.get(f"Major{kind}Version", 99), versions.get(f"Minor{kind}Version", 99))
            if v > (5, 1):
                problems.append(f"{rel}: {kind} version {v[0]}.{v[1]} (XP loads 5.1 and below)")
        if versions["delay_import_bytes"]:
            problems.append(f"{rel}: has a delay import directory, which this check cannot list")
        for dll, names in sorted(imports.items()):
            if dll not in XP_LIBRARIES:
                problems.append(f"{rel}: imports {dll}, which XP has not")
            for name in sorted(names & set(POST_XP.get(dll, "").split())):
                problems.append(f"{rel}: imports {dll}!{name}, which XP has not")
    assert problems == []


def test_the_import_check_sees_a_newer_call(dist):
    # The same check on a test program that calls GetTickCount64 and RegGetValueW directly: the
    # parser must find them, or the test above proves nothing.
    _, imports = pe_facts(dist.parent / "tests" / "unit" / "proxyfeature" / "proxyfeature_tests.exe")
    assert "GetTickCount64" in imports["kernel32.dll"]
    assert "RegQueryValueExW" in imports["advapi32.dll"]


def test_the_import_check_sees_the_connectors_delayed_libraries(dist):
    # The connector loads these at their first call; the check above must see what it calls.
    delayed = delay_imports(dist / "connector.exe")
    assert delayed.keys() == {"znpublic.dll", "znproxy.dll", "crypt32.dll"}
    assert delayed["crypt32.dll"] == {"CryptProtectData", "CryptUnprotectData"}
    assert any("CZNXml" in name for name in delayed["znpublic.dll"])
    assert any("StartProxy" in name for name in delayed["znproxy.dll"])
    _, imports = pe_facts(dist / "connector.exe")
    assert "CryptProtectData" in imports["crypt32.dll"]
