// The PE/COFF format's facts under the names it gives them: where the fields of a PE32+
// image lie and the values the packer compares them with, one table for the reader
// (pe_image), the resource tree, the launcher template and the packed image's writer.
// Offsets are from the start of the structure each group belongs to.
#pragma once

#include <cstdint>

namespace morvex::pe {

// MS-DOS header: the magic "MZ" and where the PE signature is.
constexpr std::uint64_t dos_magic = 0x00;
constexpr std::uint64_t dos_new_header_offset = 0x3C;  // e_lfanew
constexpr std::uint16_t dos_magic_value = 0x5A4D;
constexpr std::uint32_t signature_value = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t signature_size = 4;

// COFF file header, right after the signature.
constexpr std::uint64_t coff_machine = 0;
constexpr std::uint16_t machine_i386 = 0x014C;
constexpr std::uint16_t machine_arm = 0x01C4;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_arm64 = 0xAA64;
constexpr std::uint64_t coff_number_of_sections = 2;
constexpr std::uint64_t coff_time_date_stamp = 4;
constexpr std::uint64_t coff_size_of_optional_header = 16;
constexpr std::uint64_t coff_characteristics = 18;
constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint16_t characteristic_dll = 0x2000;

// Optional header, PE32+ layout, right after the COFF header.
constexpr std::uint64_t opt_magic = 0;
constexpr std::uint64_t opt_size_of_code = 4;
constexpr std::uint64_t opt_size_of_initialized_data = 8;
constexpr std::uint64_t opt_section_alignment = 32;
constexpr std::uint64_t opt_file_alignment = 36;
constexpr std::uint64_t opt_size_of_image = 56;
constexpr std::uint64_t opt_size_of_headers = 60;
constexpr std::uint64_t opt_check_sum = 64;
constexpr std::uint64_t opt_subsystem = 68;
constexpr std::uint64_t opt_dll_characteristics = 70;
constexpr std::uint64_t opt_size_of_stack_reserve = 72;
constexpr std::uint64_t opt_number_of_rva_and_sizes = 108;
constexpr std::uint64_t opt_data_directories = 112;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint16_t subsystem_native = 1;
constexpr std::uint16_t subsystem_gui = 2;
constexpr std::uint16_t subsystem_console = 3;
constexpr std::uint16_t subsystem_efi_application = 10;
constexpr std::uint16_t subsystem_boot_application = 16;
// Sections are mapped in pages: no section alignment is smaller, and a file alignment of
// a page lets Wine map a section instead of copying it.
constexpr std::uint32_t page_size = 4096;
// The file alignment linkers give by default, a disk sector.
constexpr std::uint32_t sector_size = 512;

// A data directory: the RVA and the size of one table.
constexpr std::uint64_t directory_rva = 0;
constexpr std::uint64_t directory_size = 4;
constexpr std::uint64_t directory_entry_size = 8;
enum directory_index : int {
    export_table = 0,
    import_table = 1,
    resource_table = 2,
    exception_table = 3,
    certificate_table = 4,  // the only one whose place is a file offset
    base_relocation_table = 5,
    debug_table = 6,
    delay_import_table = 13,
};

// Export directory: how many names it has and where their RVAs are.
constexpr std::uint64_t export_number_of_names = 24;
constexpr std::uint64_t export_address_of_names = 32;

// An import descriptor, and a delay-load descriptor (whose attribute bit 0 says its
// addresses are RVAs; without it they are virtual addresses). Both lists end with one
// of zeros.
constexpr std::uint64_t import_descriptor_name = 12;
constexpr std::uint64_t import_descriptor_size = 20;
constexpr std::uint64_t delay_descriptor_attributes = 0;
constexpr std::uint64_t delay_descriptor_name = 4;
constexpr std::uint64_t delay_descriptor_size = 32;
constexpr std::uint32_t delay_attribute_rva_based = 1;
constexpr std::uint64_t opt_image_base = 24;

// Section header.
constexpr std::uint64_t section_name = 0;
constexpr std::uint64_t section_name_size = 8;
constexpr std::uint64_t section_virtual_size = 8;
constexpr std::uint64_t section_virtual_address = 12;
constexpr std::uint64_t section_size_of_raw_data = 16;
constexpr std::uint64_t section_pointer_to_raw_data = 20;
constexpr std::uint64_t section_characteristics = 36;
constexpr std::uint64_t section_header_size = 40;
constexpr std::uint32_t section_contains_code = 0x00000020;
constexpr std::uint32_t section_initialized_data = 0x00000040;
constexpr std::uint32_t section_readable = 0x40000000;

// Resource types.
constexpr std::uint32_t rt_icon = 3;
constexpr std::uint32_t rt_group_icon = 14;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t rt_manifest = 24;

// Resource directory table, its entries and the data entries at its leaves. An entry's
// name is an id, or with resource_named set the offset of a counted UTF-16 string; its
// target is a data entry, or with resource_subdirectory set the offset of the next level's
// table. Offsets are from the start of the resource directory.
constexpr std::uint64_t resource_directory_named_entries = 12;
constexpr std::uint64_t resource_directory_id_entries = 14;
constexpr std::uint64_t resource_directory_size = 16;
constexpr std::uint64_t resource_entry_name = 0;
constexpr std::uint64_t resource_entry_target = 4;
constexpr std::uint64_t resource_entry_size = 8;
constexpr std::uint32_t resource_subdirectory = 0x80000000u;
constexpr std::uint32_t resource_named = 0x80000000u;
constexpr std::uint64_t resource_string_length = 0;  // in UTF-16 units, then the units
constexpr std::uint64_t resource_string_units = 2;
constexpr std::uint64_t resource_directory_time_date_stamp = 4;
constexpr std::uint64_t resource_data_entry_size = 16;
constexpr std::uint64_t resource_data_rva = 0;
constexpr std::uint64_t resource_data_size = 4;

// An icon group resource: a header, then per image the first fields of an icon file's
// directory entry and the image's icon resource id in place of its file offset.
constexpr std::uint64_t icon_group_reserved = 0;
constexpr std::uint64_t icon_group_type = 2;
constexpr std::uint64_t icon_group_count = 4;
constexpr std::uint64_t icon_group_header_size = 6;
constexpr std::uint16_t icon_group_type_icon = 1;
constexpr std::uint64_t icon_entry_width = 0;
constexpr std::uint64_t icon_entry_height = 1;
constexpr std::uint64_t icon_entry_color_count = 2;
constexpr std::uint64_t icon_entry_planes = 4;
constexpr std::uint64_t icon_entry_bit_count = 6;
constexpr std::uint64_t icon_entry_bytes = 8;
constexpr std::uint64_t icon_entry_shared_size = 12;  // the fields a group and a file share
constexpr std::uint64_t icon_group_entry_id = 12;
constexpr std::uint64_t icon_group_entry_size = 14;

// Version information: nodes of a length, a value length, a type (1: text, whose value
// length counts UTF-16 units; 0: binary, counted in bytes) and a key, then the value and
// the children, each part at a multiple of 4 from the start of the resource.
constexpr std::uint64_t version_node_length = 0;
constexpr std::uint64_t version_node_value_length = 2;
constexpr std::uint64_t version_node_type = 4;
constexpr std::uint64_t version_node_key = 6;
constexpr std::uint64_t version_node_alignment = 4;
constexpr std::uint16_t version_node_binary = 0;
constexpr std::uint16_t version_node_text = 1;
// The fixed part, the root node's value.
constexpr std::uint64_t fixed_signature = 0;
constexpr std::uint64_t fixed_structure_version = 4;
constexpr std::uint64_t fixed_file_version = 8;      // most significant half, then least at +4
constexpr std::uint64_t fixed_product_version = 16;  // the same
constexpr std::uint64_t fixed_file_flags_mask = 24;
constexpr std::uint64_t fixed_file_os = 32;
constexpr std::uint64_t fixed_file_type = 36;
constexpr std::uint64_t fixed_info_size = 52;
constexpr std::uint32_t fixed_signature_value = 0xFEEF04BD;
constexpr std::uint32_t fixed_structure_version_value = 0x00010000;
constexpr std::uint32_t file_flags_all = 0x3F;
constexpr std::uint32_t file_os_nt_windows32 = 0x40004;
constexpr std::uint32_t file_type_application = 1;
// A translation: a language and a code page.
constexpr std::uint16_t language_us_english = 0x0409;
constexpr std::uint16_t code_page_utf16 = 1200;

}  // namespace morvex::pe
