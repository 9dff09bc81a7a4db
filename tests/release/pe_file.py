"""A 32-bit PE file read from outside, as a reviewer with objdump sees it:
headers, sections, imports, exports, the resource directory and the debug
link."""

import struct


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, count, self.timestamp, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("not a PE32 image")
        directory_count = struct.unpack_from("<I", data, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        self.sections = {}
        table = optional + optional_size
        for i in range(count):
            raw_name, virtual_size, address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = raw_name.rstrip(b"\0").decode("ascii")
            if name.startswith("/"):  # a long name, in the string table after the symbols
                strings = self.symbol_table + 18 * self.symbol_count
                offset = strings + int(name[1:])
                name = data[offset:data.index(b"\0", offset)].decode("ascii")
            self.sections[name] = (address, max(virtual_size, raw_size), raw_pointer, raw_size)

    def offset(self, rva):
        for address, size, raw_pointer, _ in self.sections.values():
            if address <= rva < address + size:
                return raw_pointer + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def text_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def section_bytes(self, name):
        address, size, raw_pointer, raw_size = self.sections[name]
        return self.data[raw_pointer:raw_pointer + raw_size]

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            name_rva = struct.unpack_from("<IIIII", self.data, at)[3]
            if name_rva == 0:
                return names
            names.append(self.text_at(name_rva))
            at += 20

    def exports(self):
        """(timestamp, ordinal base, [(ordinal, name)], number of functions)."""
        rva, _ = self.directories[0]
        at = self.offset(rva)
        (_, timestamp, _, _, _, base, functions, name_count, _, names_rva,
         ordinals_rva) = struct.unpack_from("<IIHHIIIIIII", self.data, at)
        named = []
        for i in range(name_count):
            name_rva = struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinals_rva) + 2 * i)[0]
            named.append((base + ordinal, self.text_at(name_rva)))
        return timestamp, base, named, functions

    def resources(self, kind):
        """[(name, language, bytes)] of the resources of a numeric type."""
        rva, _ = self.directories[2]
        if rva == 0:
            return []
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield ident, target

        found = []
        for kind_id, kind_target in entries(root):
            if kind_id != kind or not kind_target & 0x80000000:
                continue
            for name, name_target in entries(root + (kind_target & 0x7FFFFFFF)):
                for language, data_target in entries(root + (name_target & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from("<II", self.data, root + data_target)
                    start = self.offset(data_rva)
                    found.append((name, language, self.data[start:start + size]))
        return found

    def message_table(self):
        """{id: text} of the message table (RT_MESSAGETABLE 11, name 1), one language."""
        tables = [data for name, _, data in self.resources(11) if name == 1]
        if len(tables) != 1:
            raise ValueError(f"{len(tables)} message tables")
        data = tables[0]
        messages = {}
        blocks = struct.unpack_from("<I", data, 0)[0]
        for block in range(blocks):
            low, high, at = struct.unpack_from("<III", data, 4 + 12 * block)
            for ident in range(low, high + 1):
                length, flags = struct.unpack_from("<HH", data, at)
                raw = data[at + 4:at + length]
                messages[ident] = (raw.decode("utf-16-le") if flags & 1 else raw.decode("ascii")).rstrip("\0")
                at += length
        return messages

    def resource_timestamp(self):
        rva, _ = self.directories[2]
        return struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0]

    def debug_link(self):
        """(file name, CRC32) of the .gnu_debuglink section, or None."""
        if ".gnu_debuglink" not in self.sections:
            return None
        raw = self.section_bytes(".gnu_debuglink")
        end = raw.index(b"\0")
        crc_at = (end + 4) & ~3
        return raw[:end].decode("ascii"), struct.unpack_from("<I", raw, crc_at)[0]
