# Every source file of the program and its unit tests, named per folder (the
# folders are the layers, listed from the ground up). A file's name carries no
# build meaning: a file builds because it is listed here.
#
# vesko_sources(<root> <platform>) sets, as absolute paths:
#   VESKO_CORE_SOURCES        the program without its entry point
#   VESKO_ENTRY_SOURCE        the entry point of <platform> (win32 or posix)
#   VESKO_TEST_SUPPORT_SOURCES  helpers that only tests link
#   VESKO_UNIT_TEST_SOURCES   the unit tests for <platform>
#   VESKO_RELEASE_SOURCES     the release tool, vesko-release, without its entry point (posix only)
#   VESKO_RELEASE_ENTRY       its entry point
#   VESKO_RELEASE_TEST_SOURCES  its unit tests
function(vesko_sources root platform)
  set(base base/byte_size.cpp base/distinguished_name.cpp base/json_reader.cpp base/release_version.cpp base/setup_error.cpp
      base/shown_text.cpp base/url.cpp base/utf8.cpp)
  set(platform_common platform/code_signature.cpp platform/files.cpp platform/http.cpp platform/output.cpp
      platform/run_log.cpp platform/windows_command_line.cpp)
  set(platform_posix
      platform/console_posix.cpp platform/delayed_removal_posix.cpp platform/digest_posix.cpp platform/environment_posix.cpp platform/files_posix.cpp
      platform/http_posix.cpp platform/memory_posix.cpp platform/path_lock_posix.cpp
      platform/path_text_posix.cpp platform/processors_posix.cpp platform/process_posix.cpp platform/signature_posix.cpp
      platform/code_signature_posix.cpp)
  set(platform_win32
      platform/console_win32.cpp platform/delayed_removal_win32.cpp platform/digest_win32.cpp platform/environment_win32.cpp platform/files_win32.cpp
      platform/http_win32.cpp platform/memory_win32.cpp platform/os_error_win32.cpp
      platform/path_lock_win32.cpp platform/path_text_win32.cpp platform/processors_win32.cpp
      platform/process_win32.cpp platform/signature_win32.cpp
      platform/code_signature_win32.cpp)
  set(net net/http_client.cpp net/ip_address.cpp net/percent_encoding.cpp net/proxy_choice.cpp net/update_url.cpp)
  set(payload payload/deflate_part.cpp payload/entry.cpp payload/gzip_decoder.cpp payload/gzip_header.cpp
      payload/memory_target.cpp payload/parallel_reader.cpp payload/part_index.cpp payload/reader.cpp)
  set(powershell powershell/powershell.cpp)
  set(folder folder/busy_retry.cpp folder/folder_lock.cpp folder/folder_transitions.cpp folder/install_folder.cpp folder/interrupted_install.cpp
      folder/layout.cpp folder/link_check.cpp
      folder/ownership_mark.cpp folder/removable_folder.cpp folder/release_record.cpp folder/removal_aside.cpp folder/replaced_release.cpp folder/running_copy.cpp
      folder/set_aside_journal.cpp folder/set_aside_return.cpp folder/shell_integration.cpp folder/tool_receipt.cpp folder/user_files.cpp)
  set(install install/install_command.cpp install/program_files.cpp install/release_contents.cpp install/release_swap.cpp install/search_tool.cpp
      install/self_copy.cpp install/staging_target.cpp)
  set(uninstall uninstall/folder_removal.cpp uninstall/install_removal.cpp
      uninstall/uninstall_command.cpp)
  set(update update/block_map.cpp update/block_match.cpp update/build_record.cpp update/channel.cpp update/delta_download.cpp update/download_file.cpp update/download_progress.cpp
      update/installer_keys.cpp update/installer_trust.cpp
      update/manifest.cpp update/manifest_signature.cpp update/new_installer.cpp update/request_failure.cpp
      update/update_command.cpp)
  set(cli cli/closing_prompt.cpp cli/command_line.cpp cli/out_of_memory.cpp cli/run_command.cpp cli/run_record.cpp cli/setup_main.cpp)
  # A second top beside cli, built natively only.
  set(release release/check_command.cpp release/inspect_command.cpp
      release/installer_scan.cpp release/continuity.cpp release/keygen_command.cpp release/manifest_command.cpp release/pe_image.cpp release/release_crypto.cpp release/release_options.cpp
      release/scan_alongside.cpp)

  set(test_support_common test_support/loopback_server.cpp test_support/scoped_env.cpp test_support/temp_dir.cpp)
  set(test_support_posix test_support/broken_pipe_posix.cpp test_support/loopback_socket_posix.cpp
      test_support/file_links_posix.cpp test_support/os_codes_posix.cpp test_support/scoped_env_posix.cpp)
  set(test_support_win32 test_support/file_links_win32.cpp test_support/loopback_socket_win32.cpp
      test_support/os_codes_win32.cpp test_support/scoped_env_win32.cpp)

  set(tests_common
      base/distinguished_name_test.cpp base/json_reader_test.cpp base/owned_handle_test.cpp base/release_version_test.cpp
      base/setup_error_test.cpp base/shown_text_test.cpp
      base/hex_test.cpp base/name_hash_test.cpp base/url_test.cpp base/utf8_test.cpp
      platform/files_test.cpp platform/path_lock_test.cpp platform/run_log_test.cpp platform/process_test.cpp
      platform/windows_command_line_test.cpp
      net/http_client_test.cpp net/proxy_choice_test.cpp net/update_url_test.cpp
      payload/parallel_reader_test.cpp payload/reader_test.cpp
      powershell/powershell_test.cpp
      folder/busy_retry_test.cpp folder/folder_lock_test.cpp folder/install_folder_test.cpp folder/layout_test.cpp folder/ownership_mark_test.cpp
      folder/release_record_test.cpp folder/removal_aside_test.cpp folder/replaced_release_test.cpp folder/set_aside_journal_test.cpp folder/tool_receipt_test.cpp folder/user_files_test.cpp
      install/program_files_test.cpp install/release_contents_test.cpp install/release_swap_test.cpp install/search_tool_test.cpp
      uninstall/folder_removal_test.cpp uninstall/install_removal_test.cpp
      uninstall/uninstall_command_test.cpp
      update/block_match_test.cpp update/channel_test.cpp update/delta_download_test.cpp update/download_file_test.cpp update/download_progress_test.cpp
      update/manifest_test.cpp update/manifest_signature_test.cpp
      update/new_installer_test.cpp update/installer_trust_test.cpp update/request_failure_test.cpp
      cli/closing_prompt_test.cpp cli/command_line_test.cpp cli/out_of_memory_test.cpp
      cli/run_record_test.cpp)
  set(tests_posix platform/http_posix_test.cpp platform/path_lock_posix_test.cpp)
  set(tests_win32
      platform/console_win32_test.cpp platform/entry_win32_test.cpp platform/environment_win32_test.cpp
      platform/files_win32_test.cpp platform/http_win32_test.cpp platform/path_lock_win32_test.cpp
      platform/path_text_win32_test.cpp platform/process_win32_test.cpp platform/windows_support_test.cpp)

  set(core ${base} ${platform_common} ${platform_${platform}} ${net} ${payload} ${powershell} ${folder} ${install}
      ${uninstall} ${update} ${cli})
  list(TRANSFORM core PREPEND ${root}/src/)
  set(support ${test_support_common} ${test_support_${platform}})
  list(TRANSFORM support PREPEND ${root}/src/)
  set(tests ${tests_common} ${tests_${platform}})
  list(TRANSFORM tests PREPEND ${root}/src/)
  list(TRANSFORM release PREPEND ${root}/src/)
  set(VESKO_RELEASE_SOURCES ${release} PARENT_SCOPE)
  set(VESKO_RELEASE_ENTRY ${root}/src/release/release_main.cpp PARENT_SCOPE)
  set(VESKO_RELEASE_TEST_SOURCES ${root}/src/release/installer_scan_test.cpp ${root}/src/release/release_options_test.cpp
      PARENT_SCOPE)
  set(VESKO_CORE_SOURCES ${core} PARENT_SCOPE)
  set(VESKO_ENTRY_SOURCE ${root}/src/platform/entry_${platform}.cpp PARENT_SCOPE)
  set(VESKO_TEST_SUPPORT_SOURCES ${support} PARENT_SCOPE)
  set(VESKO_UNIT_TEST_SOURCES ${tests} PARENT_SCOPE)
endfunction()
