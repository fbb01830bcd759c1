/* What a start reads of the library sits together. The code that runs when
   the library loads and at a start's first calls of other libraries (.init,
   .fini, .plt) goes before .text, beside the functions of
   cmake/start_order.txt, instead of after all the code; the read-only data
   (.rodata) follows the loader's tables directly, with the exception tables,
   which nothing reads unless something throws, after it. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
SECTIONS {
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
} INSERT AFTER .rodata;
