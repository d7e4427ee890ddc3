// A bridge class without getlastErrorMessage, for the missing-method error.
public class norvale_jdbc {
    public static int fetchData() { return 0; }
    public static String[] getData() { return new String[0]; }
    public static int getFieldCount() { return 0; }
    public static void finishFetch() {}
    public static String[] getFieldMetaData() { return new String[0]; }
}
