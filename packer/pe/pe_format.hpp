// Where the fields of a PE32+ image lie, under the names the PE/COFF format gives them: one
// table for the reader (pe_image) and the writer (pe_writer). Offsets are from the start
// of the structure each group belongs to.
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
constexpr std::uint64_t coff_number_of_sections = 2;
constexpr std::uint64_t coff_time_date_stamp = 4;
constexpr std::uint64_t coff_size_of_optional_header = 16;
constexpr std::uint64_t coff_characteristics = 18;
constexpr std::uint64_t coff_header_size = 20;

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

}  // namespace morvex::pe
